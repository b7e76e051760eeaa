// Literal anchors of packet steps: for each step of a signature's normalised
// sequence, the longest hex byte run its tests pin down, which the bundle's
// multi-pattern matcher can search for.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "frontend/diag.h"
#include "frontend/ir_arena.h"
#include "frontend/norm_step.h"

#ifdef __cplusplus
extern "C" {
#endif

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
