#include "base/utf8_text.h"

// The runtime's one UTF-8 module; this is the kit's only way into it.
#include "base/utf8.h"

namespace kit {

std::optional<std::size_t> firstIllFormedUtf8(std::string_view text) {
    // Well-formed runs come back as pieces of the text itself, replacements from elsewhere.
    std::optional<std::size_t> offset;
    std::size_t consumed = 0;
    utf8_repair_each(text.data(), text.size(), [&](const char *bytes, std::size_t length) {
        if (offset) return;
        if (bytes >= text.data() && bytes < text.data() + text.size()) consumed += length;
        else offset = consumed;
    });
    return offset;
}

bool isWellFormedUtf8(std::string_view text) { return !firstIllFormedUtf8(text); }

std::string repairedUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    utf8_repair_each(text.data(), text.size(),
                     [&](const char *bytes, std::size_t length) { out.append(bytes, length); });
    return out;
}

void appendUtf8(std::string &out, char32_t codePoint) {
    char bytes[4];
    out.append(bytes, utf8_encode(static_cast<uint32_t>(codePoint), bytes));
}

std::string_view utf8Prefix(std::string_view bytes, std::size_t limit) {
    if (bytes.size() <= limit) return bytes;
    for (std::size_t i = limit + 1; i-- > 0;) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80 || b > 0xBF) return bytes.substr(0, i);
    }
    return {};
}

} // namespace kit
