#pragma once

// The request head as a pure function: method, target and header lines checked and assembled in
// the caller's fixed area.

#include <cstddef>
#include <cstdint>

namespace nv_app_api {

inline constexpr std::size_t kRequestHeadMax = 8192;

// out holds kRequestHeadMax bytes. Returns 0 with *out_len set, or -7 with a message.
int32_t build_request_head(const char *method, const char *target, const char *headers, bool has_body,
                           bool body_present, std::size_t body_len, char *out, std::size_t *out_len, char *err,
                           std::size_t err_size);

}  // namespace nv_app_api
