// The VALUES section: each policy value checked against its kind's representation and
// written as its payload (numbers, parsed addresses and prefixes, MAC bytes, string ids,
// resolved classifier values and map indexes).
#include <string.h>

#include "policy/net.h"
#include "policy/nvpc/encode_state.h"
#include "signatures/le_bytes.h"

namespace nvpc {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Six bytes from "aa:bb:cc:dd:ee:ff" or "aa-bb-..." (one separator throughout) or
// "aabb.ccdd.eeff".
bool parse_mac(nrc_policy_str text, uint8_t out[6]) {
    const char *s = text.bytes;
    char digits[12];
    size_t n = 0;
    if (text.length == 17) {
        const char sep = s[2];
        if (sep != ':' && sep != '-') return false;
        for (size_t i = 0; i < 17; ++i) {
            if (i % 3 == 2) {
                if (s[i] != sep) return false;
            } else {
                digits[n++] = s[i];
            }
        }
    } else if (text.length == 14) {
        for (size_t i = 0; i < 14; ++i) {
            if (i == 4 || i == 9) {
                if (s[i] != '.') return false;
            } else {
                digits[n++] = s[i];
            }
        }
    } else {
        return false;
    }
    for (size_t i = 0; i < 6; ++i) {
        int hi = hex_digit(digits[2 * i]), lo = hex_digit(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool invalid(Encoder *e, const nrc_policy_value &v) {
    fail(e, "nvpolicy: %.*s value has invalid representation", static_cast<int>(v.kind.length), v.kind.bytes);
    return false;
}

bool host_bits_clear(const nvsg_abi9_net_addr &a, uint8_t prefix) {
    const unsigned bytes = a.family == 4 ? 4 : 16;
    for (unsigned bit = prefix; bit < bytes * 8; ++bit)
        if (a.address[bit / 8] & (0x80 >> (bit % 8))) return false;
    return true;
}

bool encode_ip(Encoder *e, const nrc_policy_value &v, uint8_t kind, uint8_t *r) {
    if (!v.has_text || v.has_number) return invalid(e, v);
    const bool cidr = kind == NVP_VK_IPV4_CIDR || kind == NVP_VK_IPV6_CIDR;
    const char *what = cidr ? "CIDR" : "address";
    const int length = static_cast<int>(v.text.length);
    nvsg_abi9_net_addr address{};
    nvsg_abi9_net_error error{};
    uint8_t prefix = 0;
    int32_t parsed = cidr ? nvsg_abi9_net_parse_prefix(v.text.bytes, v.text.length, &address, &prefix, &error)
                          : nvsg_abi9_net_parse_addr(v.text.bytes, v.text.length, &address, &error);
    if (parsed < 0) return invalid(e, v);
    if (parsed == 0) {
        nrc_diag scratch{};
        char *why = nrc_net_error(&e->arena, v.text.bytes, v.text.length, &error, &scratch);
        nrc_diag_clear(&scratch);
        if (!why) {
            fail_internal(e, "out of memory");
            return false;
        }
        fail(e, "nvpolicy: %.*s: %s", length, v.text.bytes, why);
        return false;
    }
    if (address.zone_offset != 0 || address.zone_length != 0) {
        fail(e, "nvpolicy: %.*s %s %s carries an unrepresentable zone", length, v.text.bytes, what,
             quote(e, v.text));
        return false;
    }
    const unsigned family = kind == NVP_VK_IPV4_ADDRESS || kind == NVP_VK_IPV4_CIDR ? 4 : 6;
    if (address.family != family) {
        fail(e, "nvpolicy: %s kind %.*s does not match %s", what, static_cast<int>(v.kind.length), v.kind.bytes,
             quote(e, v.text));
        return false;
    }
    if (cidr && !host_bits_clear(address, prefix)) {
        fail(e, "nvpolicy: CIDR %s has host bits set", quote(e, v.text));
        return false;
    }
    memcpy(r + NVP_VALUE_PAYLOAD, address.address, family == 4 ? 4 : 16);
    if (cidr) r[NVP_VALUE_AUXILIARY] = prefix;
    return true;
}

bool encode_value(Encoder *e, const Value &value, uint8_t *r) {
    const nrc_policy_value &v = *value.value;
    const uint8_t kind = value_kind(v.kind);
    if (kind == 0) {
        fail(e, "nvpolicy: unknown value kind %s", quote(e, v.kind));
        return false;
    }
    r[NVP_VALUE_KIND] = kind;
    uint8_t *payload = r + NVP_VALUE_PAYLOAD;
    switch (kind) {
    case NVP_VK_CUSTOMER_APP_ID:
    case NVP_VK_PORT:
    case NVP_VK_PROTOCOL:
        if (!v.has_number || v.has_text || v.number > UINT16_MAX) return invalid(e, v);
        nrc_le_put_u16(payload, static_cast<uint16_t>(v.number));
        return true;
    case NVP_VK_IPV4_ADDRESS:
    case NVP_VK_IPV6_ADDRESS:
    case NVP_VK_IPV4_CIDR:
    case NVP_VK_IPV6_CIDR:
        return encode_ip(e, v, kind, r);
    case NVP_VK_MAC:
        if (!v.has_text) {
            fail(e, "nvpolicy: MAC value has invalid representation");
            return false;
        }
        if (!parse_mac(v.text, payload)) {
            fail(e, "nvpolicy: invalid MAC %s", quote(e, v.text));
            return false;
        }
        return true;
    case NVP_VK_U32:
        if (!v.has_number || v.has_text) return invalid(e, v);
        nrc_le_put_u32(payload, v.number);
        return true;
    case NVP_VK_CLASSIFIER_VALUE:
        nrc_le_put_u32(payload, value.classifier_value_index);
        return true;
    case NVP_VK_MAP_REF:
        if (!v.has_number) return invalid(e, v);
        nrc_le_put_u32(payload, v.number);
        return true;
    default:  // the text kinds
        if (!v.has_text) return invalid(e, v);
        nrc_le_put_u32(payload, string_id(e, v.text));
        return true;
    }
}

}  // namespace

bool encode_values(Encoder *e, Section *out) {
    uint8_t *r = table(e, out, NVP_SEC_VALUES, e->value_count);
    if (!r) return false;
    for (uint64_t i = 0; i < e->value_count; ++i, r += NVP_VALUES_BYTES)
        if (!encode_value(e, e->values[i], r)) return false;
    return true;
}

}  // namespace nvpc
