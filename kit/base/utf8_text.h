#pragma once

// UTF-8 checks and repair for the kit, by the rule the whole system shares: every maximal
// ill-formed subsequence becomes one U+FFFD and well-formed text passes byte for byte.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

bool isWellFormedUtf8(std::string_view text);
// The byte offset where the first ill-formed subsequence starts; nothing for well-formed text.
std::optional<std::size_t> firstIllFormedUtf8(std::string_view text);
std::string repairedUtf8(std::string_view text);
// Appends the UTF-8 form of a code point (at most U+10FFFF).
void appendUtf8(std::string &out, char32_t codePoint);
// The longest prefix of at most `limit` bytes that does not end inside a character: walks back
// from byte `limit` to the first byte that is not a continuation byte. Only continuation bytes
// give the empty text.
std::string_view utf8Prefix(std::string_view bytes, std::size_t limit);

} // namespace kit
