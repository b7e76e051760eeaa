// Literal anchors of packet steps: for each step of a signature's normalised
// sequence, the longest hex byte run its tests pin down, which the bundle's
// multi-pattern matcher can search for.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "frontend/diag.h"
#include "frontend/ir_arena.h"

#ifdef __cplusplus
extern "C" {
#endif

struct nrc_length_range;
struct nrc_step_capture;

// One payload test of a normalised sequence step. Fields a test's kind does not use
// are 0 or null.
typedef struct nrc_norm_test {
    const char *op;          // "bytes_at", "equals_hex", "suffix_hex", "byte_exact", "byte_in", ...
    int64_t offset;
    const char *hex;         // bytes_at, equals_hex, suffix_hex
    const int64_t *exact;    // byte_exact; null when absent
    size_t value_count;      // byte_in
    const int64_t *values;
    const int64_t *low;      // byte_range
    const int64_t *high;
    const char *side;        // contains_ipv4_ascii
} nrc_norm_test;

// A normalised sequence step.
typedef struct nrc_norm_step {
    const char *direction;
    const struct nrc_length_range *packet_len;   // null when absent
    const struct nrc_length_range *payload_len;
    size_t test_count;
    const nrc_norm_test *tests;
    size_t capture_count;
    const struct nrc_step_capture *captures;
    size_t require_capture_equal_count;
    const struct nrc_step_capture *require_capture_equal;
    const char *confirm_with;
} nrc_norm_step;

typedef struct nrc_anchor {
    size_t index;
    const char *anchor;    // upper-case hex digits, possibly empty
    const char *role;      // "SEED" for step 0, "ADVANCE" after
    const char *strength;  // "strong", "weak" or "none"
} nrc_anchor;

// 1 with one anchor per step in *out (an arena array) and *any_strong set when some
// step's anchor is "strong"; 0 after reporting. A min_len below 1 means 4 bytes.
// Returns 0 at once, touching nothing, when the diagnostic already holds an error.
int nrc_ir_anchors(nrc_ir *arena, const nrc_norm_step *steps, size_t count, int64_t min_len,
                   nrc_anchor **out, bool *any_strong, nrc_diag *diag);

#ifdef __cplusplus
}
#endif
