#include "traffic/history_values.h"

namespace kit {

std::string HistoryKey::identity() const {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text_.size());
    for (const char c : text_) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80 && b != '%') {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
    }
    return out;
}

std::string HistoryKey::asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace kit
