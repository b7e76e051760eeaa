/* Parsing of the `filter` and `group_by` request parameters into the history query record. */
#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "history/history_keys.h"
#include "nv/nv_history.h"

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

/* Quoted input is cut to 48 bytes, backing up so no UTF-8 character is split. */
int quoted_length(const char *s, size_t len) {
    if (len <= 48) return int(len);
    size_t n = 48;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return int(n);
}

void set_message(char *message, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void set_message(char *message, size_t size, const char *fmt, ...) {
    if (!message || size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(message, size, fmt, ap);
    va_end(ap);
}

bool normalise_mac(const char *v, size_t len, char *out) {
    if (len != 17) return false;
    for (size_t i = 0; i < 17; ++i) {
        if (i % 3 == 2) {
            if (v[i] != ':') return false;
        } else if (!is_hex(v[i])) {
            return false;
        }
        out[i] = ascii_lower(v[i]);
    }
    out[17] = '\0';
    return true;
}

bool normalise_ip(const char *v, size_t len, char *out) {
    char text[256];
    std::memcpy(text, v, len);
    text[len] = '\0';
    unsigned char addr[16];
    if (inet_pton(AF_INET, text, addr) == 1) return inet_ntop(AF_INET, addr, out, 256) != nullptr;
    if (inet_pton(AF_INET6, text, addr) == 1) return inet_ntop(AF_INET6, addr, out, 256) != nullptr;
    return false;
}

bool normalise_port(const char *v, size_t len, char *out) {
    if (len == 0 || v[0] < '0' || v[0] > '9') return false;
    unsigned long n = 0;
    for (size_t i = 0; i < len; ++i) {
        if (v[i] < '0' || v[i] > '9') return false;
        n = n * 10 + unsigned(v[i] - '0');
        if (n > 65535) return false;
    }
    std::snprintf(out, 256, "%lu", n);
    return true;
}

bool normalise_type(const char *v, size_t len, char *out) {
    for (size_t i = 0; i < len; ++i) out[i] = ascii_upper(v[i]);
    out[len] = '\0';
    return std::strcmp(out, "NEW") == 0 || std::strcmp(out, "UPDATE") == 0 || std::strcmp(out, "END") == 0;
}

bool normalise_flow_id(const char *v, size_t len, char *out) {
    if (len > 8) return false;
    size_t i = 0;
    if (len >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) i = 2;
    if (i == len) return false;
    uint32_t n = 0;
    for (; i < len; ++i) {
        if (!is_hex(v[i])) return false;
        char c = ascii_lower(v[i]);
        n = n * 16 + uint32_t(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    std::snprintf(out, 256, "%08x", n);
    return true;
}

/* Checks and normalises one value into out (256 bytes); false when the key refuses it. */
bool normalise_value(uint32_t key, const char *v, size_t len, char *out) {
    switch (key) {
    case NV_HISTORY_KEY_SUBSCRIBER: return normalise_mac(v, len, out);
    case NV_HISTORY_KEY_HOST:
        for (size_t i = 0; i < len; ++i) out[i] = ascii_lower(v[i]);
        out[len] = '\0';
        return true;
    case NV_HISTORY_KEY_PROTO:
        for (size_t i = 0; i < len; ++i) out[i] = ascii_upper(v[i]);
        out[len] = '\0';
        return true;
    case NV_HISTORY_KEY_DST_IP:
    case NV_HISTORY_KEY_SRC_IP: return normalise_ip(v, len, out);
    case NV_HISTORY_KEY_DST_PORT: return normalise_port(v, len, out);
    case NV_HISTORY_KEY_TYPE: return normalise_type(v, len, out);
    case NV_HISTORY_KEY_FLOW_ID: return normalise_flow_id(v, len, out);
    default:
        std::memcpy(out, v, len);
        out[len] = '\0';
        return true;
    }
}

} /* namespace */

extern "C" {

NV_API int nv_history_parse_group_by(const char *text, uint32_t *key) {
    if (!text) return 0;
    uint32_t id = history_key_by_name(text, std::strlen(text));
    const history_key_info *info = history_key(id);
    if (!info || !info->groupable) return 0;
    if (key) *key = id;
    return 1;
}

NV_API int nv_history_parse_filter(const char *text, nv_history_query *query, char *message, size_t size) {
    if (message && size) message[0] = '\0';
    if (!text || !*text) return 1;
    if (!query) return 0;
    const size_t total = std::strlen(text);
    size_t pos = 0;
    while (pos < total) {
        const char *cond = text + pos;
        const char *comma = static_cast<const char *>(std::memchr(cond, ',', total - pos));
        const size_t cond_len = comma ? size_t(comma - cond) : total - pos;
        pos += cond_len + (comma ? 1 : 0);

        const char *colon = static_cast<const char *>(std::memchr(cond, ':', cond_len));
        if (!colon) {
            set_message(message, size, "filter: expected key:value at \"%.*s\"", quoted_length(cond, cond_len), cond);
            return 0;
        }
        if (query->condition_count >= NV_HISTORY_MAX_CONDITIONS) {
            set_message(message, size, "filter: at most %u conditions", NV_HISTORY_MAX_CONDITIONS);
            return 0;
        }
        const size_t key_len = size_t(colon - cond);
        const uint32_t key = history_key_by_name(cond, key_len);
        if (key == 0) {
            set_message(message, size, "filter: unknown key \"%.*s\"", quoted_length(cond, key_len), cond);
            return 0;
        }
        const char *value = colon + 1;
        const size_t value_len = cond_len - key_len - 1;
        const char *name = history_key(key)->name;
        if (value_len < 1 || value_len > NV_HISTORY_VALUE_MAX) {
            set_message(message, size, "filter: %s needs a value of 1..%zu bytes", name, size_t(NV_HISTORY_VALUE_MAX));
            return 0;
        }
        nv_history_condition &slot = query->conditions[query->condition_count];
        if (!normalise_value(key, value, value_len, slot.value)) {
            if (key == NV_HISTORY_KEY_SUBSCRIBER)
                set_message(message, size, "filter: subscriber must be a MAC address like 02:00:00:00:00:01");
            else
                set_message(message, size, "filter: invalid %s value", name);
            slot.value[0] = '\0';
            return 0;
        }
        slot.key = key;
        ++query->condition_count;
    }
    return 1;
}

NV_API void nv_backend_format_mac(const uint8_t mac[6], char *buffer) {
    if (!buffer) return;
    if (!mac) {
        buffer[0] = '\0';
        return;
    }
    std::snprintf(buffer, 62, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

} /* extern "C" */
