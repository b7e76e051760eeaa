// The normalised form of a packet step, as the compilation manifest carries it: no
// longer tied to the surface syntax, owning every list and box it points to.
#pragma once

#include <stdint.h>

#include "frontend/lowered.h"
#include "frontend/semantic_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// A test keeps its kind and fields; the value list is its own copy, the exact value of
// "byte_exact" and the bounds of "byte_range" are boxed (null when the kind has none).
typedef struct nrc_norm_test {
    nrc_location location;
    const char *name;  // "bytes_at", "equals_hex", "suffix_hex", "byte_exact", "byte_in", ...
    int64_t offset;
    const char *text;  // bytes_at, equals_hex, suffix_hex
    const int64_t *byte;  // byte_exact
    uint64_t byte_count;  // byte_in
    const int64_t *bytes;
    const int64_t *low;  // byte_range
    const int64_t *high;
    const char *ascii;  // contains_ipv4_ascii
} nrc_norm_test;

typedef struct nrc_norm_step {
    const char *direction;  // "client_to_server", "server_to_client", "" (both) or as written
    const nrc_length_range *packet_len;  // null when absent
    const nrc_length_range *payload_len;
    uint64_t test_count;
    const nrc_norm_test *tests;
    uint64_t capture_count;
    const nrc_step_capture *captures;
    uint64_t require_capture_equal_count;
    const nrc_step_capture *require_capture_equal;
    const char *confirm_with;
} nrc_norm_step;

#ifdef __cplusplus
}

namespace nrc::semantics {

// ASCII lower case; "any" and "bidirectional" become "" (both directions), "client" and
// "c2s" "client_to_server", "server" and "s2c" "server_to_client".
bool step_direction(nrc_semantics *state, const char *direction, const char **out);
// A lowered step into its normalised copy in the state's arena.
bool step(nrc_semantics *state, const nrc_step *lowered, nrc_norm_step *out);

}  // namespace nrc::semantics
#endif
