#include "verify/abi9_net_literal.h"

#include <string.h>

namespace {

struct Parse {
    const char *s;
    nvsg_abi9_net_addr *out;
    nvsg_abi9_net_error *err;

    // Records an address error pointing at s[at..end) (end == at points at nothing).
    bool fail(const char *message, size_t at = 0, size_t end = 0) {
        err->kind = NVSG_NET_ADDR;
        err->message = message;
        err->at_offset = end > at ? at : 0;
        err->at_length = end > at ? end - at : 0;
        return false;
    }

    // Four dotted decimal fields over s[begin..end) into out->address[dst..dst+4).
    bool ipv4(size_t begin, size_t end, size_t dst) {
        unsigned val = 0, digits = 0, field = 0;
        for (size_t i = begin; i < end; ++i) {
            char c = s[i];
            if (c >= '0' && c <= '9') {
                if (digits == 1 && val == 0) return fail("IPv4 field has octet with leading zero");
                val = val * 10 + static_cast<unsigned>(c - '0');
                ++digits;
                if (val > 255) return fail("IPv4 field has value >255");
            } else if (c == '.') {
                if (i == begin || i == end - 1 || s[i - 1] == '.')
                    return fail("IPv4 field must have at least one digit", i, end);
                if (field == 3) return fail("IPv4 address too long");
                out->address[dst + field++] = static_cast<uint8_t>(val);
                val = 0;
                digits = 0;
            } else {
                return fail("unexpected character", i, end);
            }
        }
        if (field < 3) return fail("IPv4 address too short");
        out->address[dst + 3] = static_cast<uint8_t>(val);
        return true;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool ipv6(size_t length) {
        size_t end = length;
        const void *pct = memchr(s, '%', length);
        if (pct) {
            end = static_cast<size_t>(static_cast<const char *>(pct) - s);
            if (end + 1 == length) return fail("zone must be a non-empty string");
            out->zone_offset = end + 1;
            out->zone_length = length - end - 1;
        }
        uint8_t *ip = out->address;
        long ellipsis = -1;
        size_t p = 0;
        if (end >= 2 && s[0] == ':' && s[1] == ':') {
            ellipsis = 0;
            p = 2;
            if (p == end) return true;
        }
        size_t i = 0;
        while (i < 16) {
            size_t start = p;
            unsigned acc = 0;
            while (p < end) {
                int h = hex(s[p]);
                if (h < 0) break;
                if (p - start == 4) return fail("each group must have 4 or less digits", start, end);
                acc = acc << 4 | static_cast<unsigned>(h);
                ++p;
            }
            if (p == start) return fail("each colon-separated field must have at least one digit", p, end);
            if (p < end && s[p] == '.') {
                if (ellipsis < 0 && i != 12)
                    return fail("embedded IPv4 address must replace the final 2 fields of the address",
                                start, end);
                if (i + 4 > 16)
                    return fail("too many hex fields to fit an embedded IPv4 at the end of the address",
                                start, end);
                if (!ipv4(start, end, i)) return false;
                i += 4;
                p = end;
                break;
            }
            ip[i] = static_cast<uint8_t>(acc >> 8);
            ip[i + 1] = static_cast<uint8_t>(acc);
            i += 2;
            if (p == end) break;
            if (s[p] != ':') return fail("unexpected character, want colon", p, end);
            if (p + 1 == end) return fail("colon must be followed by more characters", p, end);
            ++p;
            if (s[p] == ':') {
                if (ellipsis >= 0) return fail("multiple :: in address", p, end);
                ellipsis = static_cast<long>(i);
                ++p;
                if (p == end) break;
            }
        }
        if (p != end) return fail("trailing garbage after address", p, end);
        if (i < 16) {
            if (ellipsis < 0) return fail("address string too short");
            size_t n = 16 - i, e = static_cast<size_t>(ellipsis);
            memmove(ip + e + n, ip + e, i - e);
            memset(ip + e, 0, n);
        } else if (ellipsis >= 0) {
            return fail("the :: must expand to at least one field of zeros");
        }
        return true;
    }

    bool addr(size_t length) {
        memset(out, 0, sizeof *out);
        err->input_length = length;
        for (size_t i = 0; i < length; ++i) {
            if (s[i] == '.') {
                out->family = 4;
                return ipv4(0, length, 0);
            }
            if (s[i] == ':') {
                out->family = 6;
                return ipv6(length);
            }
            if (s[i] == '%') return fail("missing IPv6 address");
        }
        return fail("unable to parse IP");
    }
};

}  // namespace

int32_t nvsg_abi9_net_parse_addr(const char *text, size_t length, nvsg_abi9_net_addr *address,
                                 nvsg_abi9_net_error *error) {
    nvsg_abi9_net_error scratch;
    if (!error) error = &scratch;
    memset(error, 0, sizeof *error);
    if (!address || (!text && length != 0)) return -1;
    nvsg_abi9_net_addr parsed;
    Parse p{text, &parsed, error};
    if (!p.addr(length)) return 0;
    *address = parsed;
    return 1;
}

int32_t nvsg_abi9_net_parse_prefix(const char *text, size_t length, nvsg_abi9_net_addr *address,
                                   uint8_t *prefix_length, nvsg_abi9_net_error *error) {
    nvsg_abi9_net_error scratch;
    if (!error) error = &scratch;
    memset(error, 0, sizeof *error);
    if (!address || !prefix_length || (!text && length != 0)) return -1;
    size_t slash = length;
    for (size_t i = length; i-- > 0;) {
        if (text[i] == '/') {
            slash = i;
            break;
        }
    }
    if (slash == length) {
        error->kind = NVSG_NET_NO_SLASH;
        return 0;
    }
    nvsg_abi9_net_addr parsed;
    Parse p{text, &parsed, error};
    if (!p.addr(slash)) {
        error->kind = NVSG_NET_PREFIX_ADDR;
        return 0;
    }
    error->input_length = 0;
    if (parsed.zone_length != 0) {
        error->kind = NVSG_NET_PREFIX_ZONE;
        return 0;
    }
    const char *bits = text + slash + 1;
    size_t bits_len = length - slash - 1;
    // One or more digits, no sign, no leading zero but a lone "0", within signed 64 bits.
    bool good = bits_len > 0 && !(bits_len > 1 && bits[0] == '0');
    uint64_t value = 0;
    for (size_t i = 0; good && i < bits_len; ++i) {
        uint64_t digit = static_cast<uint64_t>(bits[i] - '0');
        good = bits[i] >= '0' && bits[i] <= '9' && value <= (UINT64_C(0x7fffffffffffffff) - digit) / 10;
        if (good) value = value * 10 + digit;
    }
    if (!good) {
        error->kind = NVSG_NET_PREFIX_BITS;
        error->bits_offset = slash + 1;
        error->bits_length = bits_len;
        return 0;
    }
    if (value > (parsed.family == 4 ? 32u : 128u)) {
        error->kind = NVSG_NET_PREFIX_RANGE;
        return 0;
    }
    *address = parsed;
    *prefix_length = static_cast<uint8_t>(value);
    return 1;
}
