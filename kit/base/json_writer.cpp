#include "base/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kit::json {

void appendString(std::string &out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void appendInteger(std::string &out, std::int64_t value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void appendDouble(std::string &out, double value) {
    if (!std::isfinite(value)) throw WriteError("JSON has no form for the number " + std::to_string(value));
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    const std::string_view text(buf, std::size_t(r.ptr - buf));
    out += text;
    // Keep the value a floating-point number when read back: 1.0 is written "1.0", not "1".
    if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

}  // namespace kit::json
