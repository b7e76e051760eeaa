#include "traffic/primary_interface.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <fstream>
#include <sstream>

namespace kit {

std::optional<std::string> defaultRouteInterface(std::string_view routeTable) {
    std::istringstream lines{std::string(routeTable)};
    std::string line;
    std::getline(lines, line); // the header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) continue;
        unsigned long flagBits = 0;
        try {
            flagBits = std::stoul(flags, nullptr, 16);
        } catch (const std::exception &) {
            continue;
        }
        if (destination == "00000000" && mask == "00000000" && (flagBits & 0x1)) return name;
    }
    return std::nullopt;
}

std::string primaryInterface() {
    std::ifstream routes("/proc/net/route");
    std::ostringstream text;
    text << routes.rdbuf();
    if (auto name = defaultRouteInterface(text.str())) return *name;
    ifaddrs *list = nullptr;
    std::string found;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs *a = list; a; a = a->ifa_next)
            if ((a->ifa_flags & IFF_UP) && !(a->ifa_flags & IFF_LOOPBACK) && a->ifa_name) {
                found = a->ifa_name;
                break;
            }
        freeifaddrs(list);
    }
    return found.empty() ? "eth0" : found;
}

} // namespace kit
