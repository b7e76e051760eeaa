/* The detected device label: the MAC's vendor, a product named in the device name, and the
 * operating system a DHCP vendor class reveals. */
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>

#include "nv/nv_oui.h"
#include "subscriber_state.h"
#include "text_limits.h"

namespace {

bool contains_ignoring_case(const char *text, const char *token) {
    const size_t n = std::strlen(token);
    for (const char *p = text; *p != '\0'; p++)
        if (strncasecmp(p, token, n) == 0) return true;
    return false;
}

std::string vendor_text(const uint8_t mac[6]) {
    const char *vendor = nv_oui_lookup(mac);
    std::string text = vendor != nullptr ? vendor : (mac[0] & 2) != 0 ? "Private MAC" : "";
    for (const char *suffix : {" Inc", " Co.", " Ltd", " Corp", " Trading"}) {
        const size_t at = text.find(suffix);
        if (at != std::string::npos) {
            text.erase(at);
            break;
        }
    }
    return text;
}

std::string joined(const std::string &vendor, const std::string &word) {
    return vendor.empty() ? word : vendor + " " + word;
}

} /* namespace */

void store_limited(char *out, const char *text, uint32_t max_len) {
    copy_limited_utf8(out, text, max_len > 0 ? max_len - 1 : 0);
}

void device_label(const uint8_t mac[6], const char *hint, const char *name, char *out, size_t capacity) {
    const std::string vendor = vendor_text(mac);
    const char *product = nullptr;
    for (const char *token : {"iPhone", "iPad", "MacBook", "iMac", "Galaxy", "Pixel"})
        if (name != nullptr && contains_ignoring_case(name, token)) {
            product = token;
            break;
        }
    const char *h = hint != nullptr ? hint : "";
    std::string label;
    if (product != nullptr) {
        label = joined(vendor, product);
    } else if (std::strncmp(h, "MSFT ", 5) == 0) {
        label = "Windows";
    } else if (std::strncmp(h, "android-dhcp-", 13) == 0) {
        const long version = std::strtol(h + 13, nullptr, 10);
        label = joined(vendor, version >= 1 ? "Android " + std::to_string(version) : std::string("Android"));
    } else if (contains_ignoring_case(h, "linux")) {
        label = joined(vendor, "Linux");
    } else {
        label = vendor;
    }
    copy_limited_utf8(out, label.c_str(), capacity - 1);
}
