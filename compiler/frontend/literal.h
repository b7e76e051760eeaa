// A literal value read from a declaration: the record layout shared by the readers
// and every later stage.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    NRC_LITERAL_NIL = 0,
    NRC_LITERAL_BOOL = 1,
    NRC_LITERAL_INTEGER = 2,
    NRC_LITERAL_FLOAT = 3,   // always finite
    NRC_LITERAL_STRING = 4,
    NRC_LITERAL_ARRAY = 5,
    NRC_LITERAL_HASH = 6,
};

typedef struct nrc_literal nrc_literal;

typedef struct nrc_literal_entry {
    const char *key;
    nrc_literal *value;
} nrc_literal_entry;

// A kind and two 64-bit words whose use depends on the kind.
struct nrc_literal {
    uint32_t kind;
    union {
        uint64_t words[2];
        uint8_t boolean;
        int64_t integer;
        double number;
        struct {
            const char *bytes;  // arena copy, NUL-terminated, may hold NUL bytes
            size_t length;
        } string;
        struct {
            size_t count;
            nrc_literal *items;
        } array;
        struct {
            size_t count;
            nrc_literal_entry *entries;  // interpreter Hash order, keys unique
        } hash;
    };
};

#ifdef __cplusplus
}
static_assert(sizeof(nrc_literal) == 24);
#endif
