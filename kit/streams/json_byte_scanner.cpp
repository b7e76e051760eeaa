#include "streams/json_byte_scanner.h"

#include "base/json5.h"
#include "base/utf8_text.h"

namespace kit {

JSONByteScanner::JSONByteScanner(std::string_view input, bool comments)
    : bytes(input.begin(), input.end()), comments(comments) {
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) position = 3;
    skipSpace();
}

void JSONByteScanner::skipSpace() {
    const auto size = static_cast<std::int64_t>(bytes.size());
    while (position < size) {
        const std::uint8_t c = current();
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++position;
            continue;
        }
        if (!comments || c != '/' || position + 1 >= size) return;
        const std::uint8_t next = bytes[static_cast<std::size_t>(position + 1)];
        if (next == '/') {
            position += 2;
            while (position < size && current() != '\n') ++position;
        } else if (next == '*') {
            // The closing "*/" is sought from the byte after the "*", so "/*/" does not close itself.
            std::int64_t p = position + 2;
            while (p + 1 < size && !(bytes[static_cast<std::size_t>(p)] == '*' && bytes[static_cast<std::size_t>(p + 1)] == '/')) ++p;
            position = p + 1 < size ? p + 2 : size;
        } else {
            return;
        }
    }
}

bool JSONByteScanner::take(char c) {
    if (atEnd() || current() != static_cast<std::uint8_t>(c)) return false;
    ++position;
    return true;
}

std::optional<std::string> JSONByteScanner::string() {
    if (!take('"')) return std::nullopt;
    const std::int64_t start = position - 1;
    const auto size = static_cast<std::int64_t>(bytes.size());
    bool plain = true;
    while (position < size) {
        const std::uint8_t c = current();
        if (c == '"') {
            ++position;
            const auto *data = reinterpret_cast<const char *>(bytes.data());
            if (plain) {
                const std::string_view inner(data + start + 1, static_cast<std::size_t>(position - start - 2));
                if (!isWellFormedUtf8(inner)) return std::nullopt;
                return std::string(inner);
            }
            try {
                const json5::Value value = json5::parse(
                    std::string_view(data + start, static_cast<std::size_t>(position - start)), json5::Syntax::strict);
                return *value.string();
            } catch (const json5::ParseError &) {
                return std::nullopt;
            }
        }
        if (c == '\\') {
            plain = false;
            position += 2;
            continue;
        }
        if (c < 0x20) plain = false;
        ++position;
    }
    position = size;
    return std::nullopt;
}

bool JSONByteScanner::enter() {
    if (depth_ >= maximumDepth) return false;
    ++depth_;
    return true;
}

bool JSONByteScanner::skipValue() {
    if (atEnd()) return false;
    switch (current()) {
    case '"': return string().has_value();
    case '[': return forEachElement([](JSONByteScanner &s, std::int64_t) { return s.skipValue(); });
    case '{': return forEachMember([](JSONByteScanner &s, const std::string &) { return s.skipValue(); });
    default: break;
    }
    const std::int64_t start = position;
    while (!atEnd()) {
        const std::uint8_t c = current();
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '/' || c == ']' || c == '}') break;
        ++position;
    }
    return position > start;
}

} // namespace kit
