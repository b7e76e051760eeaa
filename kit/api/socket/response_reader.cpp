#include <cstdlib>
#include <cstring>
#include <limits>

#include "api/socket/connection.h"
#include "api/socket/report.h"

using nv_app_api::report;

namespace {

int32_t body_read(nv_app_api_conn *conn, unsigned char *dest, std::size_t capacity, std::size_t *delivered,
                  int64_t deadline_ms, char *err, std::size_t err_size) {
    *delivered = 0;
    if (!conn || conn->state == nv_app_api::kStateFresh || conn->state == nv_app_api::kStateHeadPending)
        return report(NV_APP_API_INVALID, err, err_size, "no response body is pending");
    if (capacity == 0) return report(NV_APP_API_INVALID, err, err_size, "empty read buffer");
    if (conn->state == nv_app_api::kStateComplete) return NV_APP_API_END;
    for (;;) {
        std::size_t consumed = 0;
        const int32_t r =
            nv_app_api::decode_body(&conn->body, conn->read_buffer + conn->read_pos, conn->fill_level - conn->read_pos,
                                    &consumed, dest, capacity, delivered, err, err_size);
        conn->read_pos += consumed;
        // The decoder stops before a framing fault without consuming it, so bytes decoded ahead
        // of the fault go out now and the next read meets the fault again and reports it.
        if (r < 0) return *delivered > 0 ? NV_APP_API_OK : r;
        if (r == nv_app_api::kComplete) {
            conn->state = nv_app_api::kStateComplete;
            return *delivered > 0 ? NV_APP_API_OK : NV_APP_API_END;
        }
        if (r == nv_app_api::kDestFull || *delivered > 0) return NV_APP_API_OK;
        const int32_t f = nv_app_api::fill(conn, deadline_ms, err, err_size);
        if (f == NV_APP_API_TIMEOUT) return NV_APP_API_IDLE;
        if (f == NV_APP_API_IO)
            return report(NV_APP_API_IO, err, err_size,
                          "nv-dpi closed the connection in the middle of the response body");
        if (f != NV_APP_API_OK) return f;
    }
}

}  // namespace

extern "C" int32_t nv_app_api_read_head(nv_app_api_conn *conn, int32_t timeout_ms, char *err, std::size_t err_size) {
    const int64_t deadline = nv_app_api::deadline_after(timeout_ms);
    if (!conn || conn->state != nv_app_api::kStateHeadPending)
        return report(NV_APP_API_INVALID, err, err_size, "no response head is pending");
    std::size_t end = 0;
    for (;;) {
        const std::size_t unconsumed = conn->fill_level - conn->read_pos;
        const std::size_t window = unconsumed < nv_app_api::kHeadMax ? unconsumed : nv_app_api::kHeadMax;
        const auto found =
            nv_app_api::find_head_end(reinterpret_cast<const char *>(conn->read_buffer + conn->read_pos), window, &end);
        if (found == nv_app_api::HeadEnd::bare_lf)
            return report(NV_APP_API_MALFORMED, err, err_size, "response head has a bare LF");
        if (found == nv_app_api::HeadEnd::found) break;
        if (unconsumed >= nv_app_api::kHeadMax)
            return report(NV_APP_API_TOO_LARGE, err, err_size, "response head exceeds %d bytes",
                          int(nv_app_api::kHeadMax));
        const int32_t f = nv_app_api::fill(conn, deadline, err, err_size);
        if (f == NV_APP_API_IO && conn->fill_level == conn->read_pos)
            return report(NV_APP_API_IO, err, err_size, "nv-dpi closed the connection before answering");
        if (f != NV_APP_API_OK) return f;
    }
    std::memcpy(conn->head_copy, conn->read_buffer + conn->read_pos, end);
    conn->head_copy[end] = '\0';
    conn->read_pos += end;
    const int32_t rc = nv_app_api::parse_head(conn->head_copy, end, &conn->head, err, err_size);
    if (rc != NV_APP_API_OK) {
        conn->head.count = 0;
        return rc;
    }
    conn->body = nv_app_api::BodyState{};
    conn->body.framing = conn->head.framing;
    conn->body.remaining = conn->head.content_length;
    conn->state = conn->head.framing == nv_app_api::kFramingNone ||
                          (conn->head.framing == nv_app_api::kFramingLength && conn->head.content_length == 0)
                      ? nv_app_api::kStateComplete
                      : nv_app_api::kStateBodyPending;
    return NV_APP_API_OK;
}

extern "C" int32_t nv_app_api_status(const nv_app_api_conn *conn) { return conn ? conn->head.status : 0; }

extern "C" std::size_t nv_app_api_header_count(const nv_app_api_conn *conn) { return conn ? conn->head.count : 0; }

extern "C" const char *nv_app_api_header_name(const nv_app_api_conn *conn, std::size_t index) {
    return conn && index < conn->head.count ? conn->head.names[index] : nullptr;
}

extern "C" const char *nv_app_api_header_value(const nv_app_api_conn *conn, std::size_t index) {
    return conn && index < conn->head.count ? conn->head.values[index] : nullptr;
}

extern "C" int32_t nv_app_api_read_body(nv_app_api_conn *conn, std::size_t max_bytes, int32_t timeout_ms,
                                        void **out_data, std::size_t *out_len, char *err, std::size_t err_size) {
    if (!out_data || !out_len) return report(NV_APP_API_INVALID, err, err_size, "missing body output");
    *out_data = nullptr;
    *out_len = 0;
    if (conn && conn->state == nv_app_api::kStateBodyPending && conn->body.framing == nv_app_api::kFramingLength &&
        conn->body.remaining > max_bytes)
        return report(NV_APP_API_TOO_LARGE, err, err_size, "response body of %llu bytes exceeds %zu bytes",
                      static_cast<unsigned long long>(conn->body.remaining), max_bytes);
    const int64_t deadline = nv_app_api::deadline_after(timeout_ms);
    std::size_t size = 4096;
    auto *buffer = static_cast<unsigned char *>(std::malloc(size));
    if (!buffer) return report(NV_APP_API_NO_MEMORY, err, err_size, "out of memory");
    // One byte over the maximum is enough to tell an oversized body; never grow past it.
    const std::size_t cap = max_bytes == std::numeric_limits<std::size_t>::max() ? max_bytes : max_bytes + 1;
    std::size_t total = 0;
    for (;;) {
        if (total == size && size < cap) {
            const std::size_t grown = size > cap / 2 ? cap : size * 2;
            auto *bigger = static_cast<unsigned char *>(std::realloc(buffer, grown));
            if (!bigger) {
                std::free(buffer);
                return report(NV_APP_API_NO_MEMORY, err, err_size, "out of memory");
            }
            buffer = bigger;
            size = grown;
        }
        std::size_t delivered = 0;
        const int32_t r = body_read(conn, buffer + total, size - total, &delivered, deadline, err, err_size);
        total += delivered;
        if (total > max_bytes) {
            std::free(buffer);
            return report(NV_APP_API_TOO_LARGE, err, err_size, "response body exceeds %zu bytes", max_bytes);
        }
        if (r == NV_APP_API_OK) continue;
        if (r == NV_APP_API_END) {
            *out_data = buffer;
            *out_len = total;
            return NV_APP_API_OK;
        }
        std::free(buffer);
        if (r == NV_APP_API_IDLE)
            return report(NV_APP_API_TIMEOUT, err, err_size, "timed out reading the response body");
        return r;
    }
}

extern "C" int32_t nv_app_api_read_stream(nv_app_api_conn *conn, void *dest, std::size_t capacity, std::size_t *out_len,
                                          int32_t timeout_ms, char *err, std::size_t err_size) {
    const int64_t deadline = nv_app_api::deadline_after(timeout_ms);
    std::size_t delivered = 0;
    const int32_t r =
        body_read(conn, static_cast<unsigned char *>(dest), capacity, &delivered, deadline, err, err_size);
    if (out_len) *out_len = delivered;
    return r;
}
