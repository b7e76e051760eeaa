#include "api/socket/body_decoder.h"

#include <algorithm>
#include <cstring>

#include "api/socket/http_head.h"
#include "api/socket/nv_app_api.h"
#include "api/socket/report.h"
#include "base/hex.h"
#include "base/http_bytes.h"

namespace nv_app_api {

namespace {

const unsigned char *find_crlf(const unsigned char *p, std::size_t n) {
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (p[i] == '\r' && p[i + 1] == '\n') return p + i;
    return nullptr;
}

// The line's length so far, not counting a CR that may yet be the start of its CR LF.
std::size_t partial_line(const unsigned char *p, std::size_t n) { return n > 0 && p[n - 1] == '\r' ? n - 1 : n; }

int32_t size_line(BodyState *state, const unsigned char *line, std::size_t len, char *err, std::size_t err_size) {
    if (len == 0) return report(NV_APP_API_MALFORMED, err, err_size, "invalid chunk size line");
    if (len > kChunkLineMax)
        return report(NV_APP_API_MALFORMED, err, err_size, "chunk size line exceeds %d bytes", int(kChunkLineMax));
    uint64_t size = 0;
    std::size_t digits = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (line[i] == ';' && digits > 0) break;
        const int d = hex_value(line[i]);
        if (d < 0) return report(NV_APP_API_MALFORMED, err, err_size, "invalid chunk size line");
        if (++digits == 16) return report(NV_APP_API_MALFORMED, err, err_size, "chunk size is too large");
        size = size * 16 + uint64_t(d);
    }
    if (size > 0) {
        state->chunk_state = kChunkData;
        state->remaining = size;
    } else {
        state->chunk_state = kChunkTrailer;
        state->trailer_bytes = 0;
    }
    return 0;
}

}  // namespace

int32_t decode_body(BodyState *state, const unsigned char *in, std::size_t in_len, std::size_t *consumed,
                    unsigned char *dest, std::size_t capacity, std::size_t *delivered, char *err,
                    std::size_t err_size) {
    for (;;) {
        const unsigned char *p = in + *consumed;
        const std::size_t avail = in_len - *consumed;
        const bool data =
            state->framing == kFramingLength || (state->framing == kFramingChunked && state->chunk_state == kChunkData);
        if (state->framing == kFramingNone) return kComplete;
        if (data) {
            if (state->framing == kFramingLength && state->remaining == 0) return kComplete;
            if (*delivered == capacity) return kDestFull;
            if (avail == 0) return kNeedMore;
            const std::size_t n =
                std::min<uint64_t>(std::min<uint64_t>(avail, state->remaining), capacity - *delivered);
            std::memcpy(dest + *delivered, p, n);
            *delivered += n;
            *consumed += n;
            state->remaining -= n;
            if (state->remaining == 0) {
                if (state->framing == kFramingLength) return kComplete;
                state->chunk_state = kChunkDataEnd;
            }
            continue;
        }
        switch (state->chunk_state) {
        case kChunkDataEnd:
            if (avail < 2) return kNeedMore;
            if (p[0] != '\r' || p[1] != '\n')
                return report(NV_APP_API_MALFORMED, err, err_size, "chunk data is not followed by CRLF");
            *consumed += 2;
            state->chunk_state = kChunkSize;
            continue;
        case kChunkSize:
        case kChunkTrailer: {
            const bool trailer = state->chunk_state == kChunkTrailer;
            const unsigned char *crlf = find_crlf(p, avail);
            if (!crlf) {
                const std::size_t so_far = partial_line(p, avail);
                if (!trailer && so_far > kChunkLineMax)
                    return report(NV_APP_API_MALFORMED, err, err_size, "chunk size line exceeds %d bytes",
                                  int(kChunkLineMax));
                if (trailer && state->trailer_bytes + so_far + 2 > kTrailerMax)
                    return report(NV_APP_API_TOO_LARGE, err, err_size, "chunked trailer exceeds %d bytes",
                                  int(kTrailerMax));
                return kNeedMore;
            }
            const std::size_t len = std::size_t(crlf - p);
            for (std::size_t i = 0; i < len; ++i)
                if (http_control_byte(p[i]))
                    return report(NV_APP_API_MALFORMED, err, err_size, "chunk framing has a control byte");
            if (trailer) {
                state->trailer_bytes += len + 2;
                if (state->trailer_bytes > kTrailerMax)
                    return report(NV_APP_API_TOO_LARGE, err, err_size, "chunked trailer exceeds %d bytes",
                                  int(kTrailerMax));
                if (len > 0 && !std::memchr(p, ':', len))
                    return report(NV_APP_API_MALFORMED, err, err_size, "invalid chunked trailer line");
                *consumed += len + 2;
                if (len == 0) {
                    state->chunk_state = kChunkDone;
                    return kComplete;
                }
                continue;
            }
            if (const int32_t rc = size_line(state, p, len, err, err_size); rc < 0) return rc;
            *consumed += len + 2;
            continue;
        }
        default: return kComplete;
        }
    }
}

}  // namespace nv_app_api
