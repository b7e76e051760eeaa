#pragma once

// The connection record and the waiting and reading steps every call shares.

#include <cstddef>
#include <cstdint>

#include "api/socket/body_decoder.h"
#include "api/socket/http_head.h"
#include "api/socket/nv_app_api.h"

namespace nv_app_api {

inline constexpr std::size_t kReadBuffer = 65536;

enum ConnState : int32_t { kStateFresh = 0, kStateHeadPending = 1, kStateBodyPending = 2, kStateComplete = 3 };

// Milliseconds on the monotonic clock.
int64_t now_ms();
int64_t deadline_after(int32_t timeout_ms);

// 1 ready (hang-up and error count as ready), 0 timed out, -1 failed with errno.
int wait_fd(int fd, short events, int64_t deadline_ms);

}  // namespace nv_app_api

// Everything a connection needs, in one allocation.
struct nv_app_api_conn {
    int32_t socket;
    int32_t state;
    unsigned char read_buffer[nv_app_api::kReadBuffer];
    std::size_t read_pos;
    std::size_t fill_level;
    char head_copy[nv_app_api::kHeadMax + 1];
    nv_app_api::ParsedHead head;
    nv_app_api::BodyState body;
};

namespace nv_app_api {

// Reads more bytes into the free tail of the read buffer (compacting it only when full).
int32_t fill(nv_app_api_conn *conn, int64_t deadline_ms, char *err, std::size_t err_size);

}  // namespace nv_app_api
