// Text utilities shared by every stage of the compiler. Inputs are UTF-8 bytes,
// decoded strictly (see utf8.h); outputs are NUL-terminated arena texts. A helper
// that fails reports through its diagnostic only when that holds no error yet.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "frontend/diag.h"
#include "frontend/ir_arena.h"
#include "frontend/kv_expr.h"
#include "frontend/semantic_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nrc_span {
    const char *start;
    size_t length;
} nrc_span;

// The text in double quotes, escaped so any byte string reads back unambiguously in a
// one-line message; null after reporting.
char *nrc_ir_quote_n(nrc_ir *arena, const char *bytes, size_t length, nrc_diag *diag);
char *nrc_semantics_quote_n(nrc_semantics *state, const char *bytes, size_t length);
char *nrc_semantics_quote(nrc_semantics *state, const char *text);  // null quotes as empty

// Unicode simple lower-casing, no locale; an invalid byte becomes U+FFFD. out_length
// (may be null) receives the byte length. Null after reporting.
char *nrc_ir_lower_n(nrc_ir *arena, const char *bytes, size_t length, size_t *out_length,
                     nrc_diag *diag);
char *nrc_semantics_lower(nrc_semantics *state, const char *text);  // null as empty

// 1 with the span stripped of leading and trailing White_Space code points; 0 when
// out is null, bytes is null with a nonzero length, or length >= 2^63.
int nrc_semantics_trim_space(const char *bytes, size_t length, nrc_span *out);

// Trims, lower-cases and drops one trailing dot; 1 with the name in the state's
// arena, 0 after reporting at file and position (line in the low 32 bits, column
// in the high 32 bits).
int nrc_semantics_hostname(nrc_semantics *state, const char *file, uint64_t position,
                           const char *text, const char **out);

// 1 when the glob pattern matches the whole name (null as empty for both); no
// wildcard crosses '/'; a malformed pattern never matches.
int nrc_semantics_selector_matches(const char *pattern, const char *name);

// Canonical decimal text of an integer or float literal expression; null after
// reporting.
const char *nrc_ir_number_text(nrc_ir *arena, const nrc_expr *expr, nrc_diag *diag);
const char *nrc_semantics_number_text(nrc_semantics *state, const nrc_expr *expr);

#ifdef __cplusplus
}

// Lower-cases into out, which holds at least 3 * length + 1 bytes; returns the bytes
// written before the NUL.
size_t nrc_lower_into(const char *bytes, size_t length, char *out);

// The largest input whose worst-case output (3 bytes per input byte plus a NUL) fits.
constexpr size_t kNrcLowerMax = 6148914691236517204u;
#endif
