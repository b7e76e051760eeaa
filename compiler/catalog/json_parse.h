// The compiler's one JSON parser: a whole text into a tree of nodes in an arena, with
// exactly the JSON grammar and syntax errors worded like a widely used decoder (the
// compiler's outputs carry these texts).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "frontend/diag.h"
#include "frontend/ir_arena.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    NRC_JSON_NULL = 0,
    NRC_JSON_BOOL = 1,
    NRC_JSON_NUMBER = 2,
    NRC_JSON_STRING = 3,
    NRC_JSON_ARRAY = 4,
    NRC_JSON_OBJECT = 5,
};

typedef struct nrc_json_node {
    uint32_t kind;
    // A string's decoded text (arena copy, NUL after it, may hold NUL bytes); a number's
    // literal bytes inside the input (not copied, not terminated: the input must
    // outlive the tree).
    const char *value;
    uint64_t value_length;
    const char *key;  // an object member's decoded key (arena copy, NUL after it)
    uint64_t key_length;
    uint8_t bool_value;
    uint64_t child_count;
    struct nrc_json_node *first_child;  // document order; repeated keys all kept
    struct nrc_json_node *next;
} nrc_json_node;

// Parses the whole text. A syntax error returns false with *error set to the message
// (an arena text); exhausted memory returns false with *error null and "out of
// memory" (E_INTERNAL) in the diagnostic when it holds no message yet.
bool nrc_catalog_json_parse(nrc_ir *arena, const char *text, size_t length, nrc_json_node **root,
                            const char **error, nrc_diag *diag);

// True when the key equals the ASCII name under simple case folding (A-Z, and on the
// key side U+212A KELVIN SIGN as "k" and U+017F LONG S as "s").
bool nrc_catalog_json_key(const char *key, size_t key_length, const char *name);

#ifdef __cplusplus
}
#endif
