#pragma once

// A forward scanner over JSON bytes that builds no tree: callers walk the members and elements
// they need and skip the rest. Strict JSON, or JSONC (comments and a trailing comma before a
// closing bracket). Nesting is bounded at the JSON5 reader's own depth, so the two agree on
// every file and hostile input cannot exhaust the stack: beyond it every walk fails.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

class JSONByteScanner {
public:
    static constexpr std::size_t maximumDepth = 1000;

    // Copies the bytes, skips a leading UTF-8 byte-order mark whatever the mode, then white space
    // (and comments in JSONC mode).
    JSONByteScanner(std::string_view bytes, bool comments);

    std::vector<std::uint8_t> bytes;
    bool comments;
    std::int64_t position = 0; // never moves backwards

    void skipSpace();
    // Steps over `c` when it is the byte at the position.
    bool take(char c);
    // The string at the position; nothing when there is no valid one.
    std::optional<std::string> string();
    bool skipValue();

    // body(scanner, name) with the position on the member's value, which it must consume; it
    // returns true to go on. True when the whole object, closing brace included, was read.
    template <class Body>
    bool forEachMember(Body &&body);
    // body(scanner, index) for each element, the same rules.
    template <class Body>
    bool forEachElement(Body &&body);

private:
    bool atEnd() const { return position >= static_cast<std::int64_t>(bytes.size()); }
    std::uint8_t current() const { return bytes[static_cast<std::size_t>(position)]; }
    // Guards one level of nesting; false beyond the bound.
    bool enter();

    std::size_t depth_ = 0;

    struct Level {
        JSONByteScanner &scanner;
        ~Level() { --scanner.depth_; }
    };
};

template <class Body>
bool JSONByteScanner::forEachMember(Body &&body) {
    if (!take('{')) return false;
    if (!enter()) return false;
    Level level{*this};
    skipSpace();
    if (take('}')) return true;
    while (true) {
        const std::optional<std::string> name = string();
        if (!name) return false;
        skipSpace();
        if (!take(':')) return false;
        skipSpace();
        if (!body(*this, *name)) return false;
        skipSpace();
        if (!take(',')) return take('}');
        skipSpace();
        if (comments && take('}')) return true;
    }
}

template <class Body>
bool JSONByteScanner::forEachElement(Body &&body) {
    if (!take('[')) return false;
    if (!enter()) return false;
    Level level{*this};
    skipSpace();
    if (take(']')) return true;
    std::int64_t index = 0;
    while (true) {
        if (!body(*this, index)) return false;
        ++index;
        skipSpace();
        if (!take(',')) return take(']');
        skipSpace();
        if (comments && take(']')) return true;
    }
}

} // namespace kit
