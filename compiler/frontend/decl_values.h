// Values read from declaration objects that every later stage shares: a source
// location, a captured (deferred) block, text lists, selectors, replacements and
// KV types.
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

// The packed form several routines take: line in the low, column in the high 32 bits.
static inline uint64_t nrc_location_packed(nrc_location loc) {
    return (uint64_t)loc.line | ((uint64_t)loc.column << 32);
}

typedef struct nrc_block_ref {
    nrc_location location;
    struct RProc *proc;  // kept alive with mrb_gc_register until the VM closes
    uint64_t present;    // 1 when a block was given; all fields 0 when not
} nrc_block_ref;

// A count and an arena array of that many texts; an empty list may have a null array.
typedef struct nrc_text_list {
    size_t count;
    const char **items;
} nrc_text_list;

// One selector: a glob pattern, or an exact name when glob is 0.
typedef struct nrc_selector {
    const char *pattern;
    uint8_t glob;
    nrc_location location;  // the attribute's own position, else the declaration's
} nrc_selector;

typedef struct nrc_selector_list {
    size_t count;
    nrc_selector *items;
} nrc_selector_list;

// The apps a declaration replaces and those it leaves alone. The presence flags are
// set when the key is in the attributes at all, even with a nil value.
typedef struct nrc_replacement {
    nrc_text_list replaces;
    nrc_text_list except;
    uint8_t has_replaces;
    uint8_t has_except;
} nrc_replacement;

// A KV value type: its name (null when not given) and width (0 when not given).
typedef struct nrc_kv_type {
    const char *name;
    int64_t width;
} nrc_kv_type;

#ifdef __cplusplus
}
static_assert(sizeof(nrc_location) == 16);
static_assert(sizeof(nrc_block_ref) == 32);
#endif
