// Values read from declaration objects that every later stage shares: a source
// location and a captured (deferred) block.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct RProc;

#ifdef __cplusplus
extern "C" {
#endif

// File pointer, then one 64-bit word: line in the low, column in the high 32 bits.
typedef struct nrc_location {
    const char *file;
    uint32_t line;    // at least 1
    uint32_t column;  // at least 1
} nrc_location;

typedef struct nrc_block_ref {
    nrc_location location;
    struct RProc *proc;  // kept alive with mrb_gc_register until the VM closes
    uint64_t present;    // 1 when a block was given; all fields 0 when not
} nrc_block_ref;

#ifdef __cplusplus
}
static_assert(sizeof(nrc_location) == 16);
static_assert(sizeof(nrc_block_ref) == 32);
#endif
