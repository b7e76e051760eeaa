#include "flowlog/field_json_key.h"

#include <cstring>
#include <string_view>

namespace {

bool copy_part(std::string_view part, char *out, size_t max_chars) {
    if (part.empty() || part.size() > max_chars) return false;
    std::memcpy(out, part.data(), part.size());
    out[part.size()] = '\0';
    return true;
}

bool set_when(field_json_key *out, uint32_t field_id, std::string_view list, bool underscores) {
    if (list.empty() || list.size() > 127) return false;
    std::memcpy(out->when_list, list.data(), list.size());
    out->when_list[list.size()] = '\0';
    if (underscores)
        for (size_t i = 0; i < list.size(); ++i)
            if (out->when_list[i] == '_') out->when_list[i] = ',';
    out->has_when = true;
    out->when_field = field_id;
    return true;
}

bool parse_bar_form(std::string_view text, field_json_key *out) {
    if (text.size() > 127) return false;
    size_t bar = text.find('|');
    const std::string_view key = text.substr(0, bar);
    if (!copy_part(key, out->key, 63)) return false;
    if (const size_t dot = key.find('.'); dot != std::string_view::npos) {
        if (!copy_part(key.substr(0, dot), out->sub, 31) || !copy_part(key.substr(dot + 1), out->member, 31))
            return false;
        out->has_sub = true;
    }
    while (bar != std::string_view::npos) {
        const size_t start = bar + 1;
        bar = text.find('|', start);
        const std::string_view token =
            text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        if (token == "hex32") {
            out->hex32 = true;
        } else if (token.substr(0, 8) == "when_u8:") {
            const std::string_view rest = token.substr(8);
            const size_t eq = rest.find('=');
            if (eq == std::string_view::npos || eq == 0) return false;
            if (!set_when(out, fnv1a32(rest.data(), eq), rest.substr(eq + 1), false)) return false;
        }
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_underscore_form(std::string_view text, field_json_key *out) {
    size_t sep = text.find("__");
    if (!copy_part(text.substr(0, sep), out->key, 63)) return false;
    while (sep != std::string_view::npos) {
        const size_t start = sep + 2;
        sep = text.find("__", start);
        const std::string_view segment =
            text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        if (segment.empty() || segment.size() > 63) return false;
        if (segment == "hex32") {
            out->hex32 = true;
        } else if (segment.substr(0, 8) == "when_u8_") {
            const std::string_view rest = segment.substr(8);
            if (rest.size() < 10 || rest[8] != '_') return false;
            uint32_t id = 0;
            for (size_t i = 0; i < 8; ++i) {
                const int d = hex_digit(rest[i]);
                if (d < 0) return false;
                id = id << 4 | static_cast<uint32_t>(d);
            }
            if (!set_when(out, id, rest.substr(9), true)) return false;
        } else {
            if (out->has_sub) return false;
            if (!copy_part(std::string_view(out->key), out->sub, 31) || !copy_part(segment, out->member, 31))
                return false;
            out->has_sub = true;
        }
    }
    return true;
}

} /* namespace */

bool flowlog_parse_json_key(const char *spec, field_json_key *out) {
    *out = field_json_key{};
    if (spec == nullptr) return false;
    const std::string_view text(spec);
    const bool ok = text.find('|') != std::string_view::npos || text.find("__") == std::string_view::npos
                        ? parse_bar_form(text, out)
                        : parse_underscore_form(text, out);
    if (!ok) *out = field_json_key{};
    return ok;
}

bool flowlog_when_list_has(const char *list, unsigned value) {
    const char *p = list;
    while (*p != '\0') {
        unsigned long n = 0;
        bool digits = false, overflow = false;
        while (*p >= '0' && *p <= '9') {
            n = n * 10 + static_cast<unsigned>(*p - '0');
            if (n > 0xFFFFFFFFul) overflow = true;
            digits = true;
            ++p;
        }
        const bool whole = *p == ',' || *p == '\0';
        if (digits && whole && !overflow && n == value) return true;
        while (*p != ',' && *p != '\0') ++p;
        if (*p == ',') ++p;
    }
    return false;
}
