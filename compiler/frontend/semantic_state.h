// The semantic build's state: the fields every semantic helper reads. The build
// fills the remaining tables after these.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "frontend/diag.h"
#include "frontend/ir_arena.h"

#ifdef __cplusplus
extern "C" {
#endif

struct nrc_semantic_settings;

typedef struct nrc_semantics {
    nrc_ir *source;                                // holds the declaration records
    const struct nrc_semantic_settings *settings;
    nrc_ir *arena;                                 // owns every table and the manifest's contents
    nrc_diag *diag;                                // may be null
} nrc_semantics;

// Records one error unless the diagnostic already holds one; returns false always.
// A null file prints as "<input>", line and column 0 as 1, a null code means none.
bool nrc_semantics_error(nrc_semantics *state, const char *file, uint32_t line, uint32_t column,
                         const char *code, const char *format, ...)
    __attribute__((format(printf, 6, 7)));

// Zeroed arena memory, or null: silently for a zero count or size, after recording
// "E_INTERNAL" "out of memory" for a failed allocation.
void *nrc_semantics_alloc(nrc_semantics *state, size_t count, size_t size);

#ifdef __cplusplus
}
#endif
