#pragma once

// The response head as pure functions over bytes: finding its end in the bytes received so far,
// and parsing a complete head in place.

#include <cstddef>
#include <cstdint>

namespace nv_app_api {

inline constexpr std::size_t kHeadMax = 16384;
inline constexpr std::size_t kFieldMax = 64;

enum Framing : int32_t { kFramingNone = 0, kFramingLength = 1, kFramingChunked = 2 };

enum class HeadEnd { found, incomplete, bare_lf };

// Scans bytes from the start: an LF that opens them or does not follow a CR is a bare LF; CR LF
// CR LF ends the head and *end is its length, blank line included.
HeadEnd find_head_end(const char *bytes, std::size_t n, std::size_t *end);

struct ParsedHead {
    int32_t status = 0;
    std::size_t count = 0;
    const char *names[kFieldMax] = {};
    const char *values[kFieldMax] = {};
    int32_t framing = kFramingNone;
    uint64_t content_length = 0;
};

// head holds len bytes ending in CR LF CR LF followed by a NUL; lines, names and values are cut
// out in place (names lowered, values trimmed). Returns 0 or a negative code with a message.
int32_t parse_head(char *head, std::size_t len, ParsedHead *out, char *err, std::size_t err_size);

}  // namespace nv_app_api
