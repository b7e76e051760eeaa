#include "testdriver/json_text.h"

#include <cstring>

namespace nrc::testdriver {

void json_string(std::string &out, const char *s, size_t n) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void json_string(std::string &out, const char *s) { json_string(out, s ? s : "", s ? std::strlen(s) : 0); }

}  // namespace nrc::testdriver
