// The compilation arena: everything a compilation builds is allocated here, zeroed,
// and released at once by nrc_ir_clear.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct nrc_decl;  // declaration record, defined with declaration collection

// Zero-initialised means an empty arena with an empty declaration list. Stages that
// only need an arena use the same container and leave the list fields empty.
typedef struct nrc_ir {
    void *blocks;             // newest block; each block's first word links the one before
    struct nrc_decl *first;   // declaration list, in collection order
    struct nrc_decl *last;
    size_t count;
    size_t bytes;   // allocated so far, headers included
    size_t budget;  // most bytes the arena may hold; 0 means NRC_IR_DEFAULT_BUDGET
} nrc_ir;

// One compilation's arena holds at most this much, so hostile sources end in
// "out of memory" rather than exhausting the machine.
#define NRC_IR_DEFAULT_BUDGET ((size_t)1 << 30)

// count * size zeroed bytes, 16-byte aligned, valid until nrc_ir_clear. Null without
// any report when count or size is 0 (callers read a null with count 0 as an empty
// array), when the product would overflow or pass the budget, or when the system
// allocator fails:
// callers report exhaustion themselves. ir must not be null.
void *nrc_ir_alloc(nrc_ir *ir, size_t count, size_t size);

// Frees every block and zeroes the container; every pointer it handed out, the
// declaration records included, becomes invalid.
void nrc_ir_clear(nrc_ir *ir);

#ifdef __cplusplus
}
#endif
