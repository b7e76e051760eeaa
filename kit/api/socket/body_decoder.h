#pragma once

// Content-Length and chunked body framing as a pure function over the bytes received so far.

#include <cstddef>
#include <cstdint>

namespace nv_app_api {

inline constexpr std::size_t kChunkLineMax = 1024;
inline constexpr std::size_t kTrailerMax = 16384;

enum ChunkState : int32_t { kChunkSize = 0, kChunkData = 1, kChunkDataEnd = 2, kChunkTrailer = 3, kChunkDone = 4 };

struct BodyState {
    int32_t framing = 0;  // Framing of http_head.h
    int32_t chunk_state = 0;  // ChunkState
    uint64_t remaining = 0;  // of the Content-Length body, or of the current chunk
    std::size_t trailer_bytes = 0;
};

enum DecodeResult : int32_t { kNeedMore = 1, kDestFull = 2, kComplete = 3 };

// Decodes from in[0, in_len) into dest[*delivered, capacity): *consumed and *delivered grow by
// what was used and produced. Returns a DecodeResult, or a negative code with a message.
int32_t decode_body(BodyState *state, const unsigned char *in, std::size_t in_len, std::size_t *consumed,
                    unsigned char *dest, std::size_t capacity, std::size_t *delivered, char *err, std::size_t err_size);

}  // namespace nv_app_api
