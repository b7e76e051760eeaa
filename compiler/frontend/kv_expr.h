// Value expressions and key-value operations, as declarations record them.
#pragma once

#include <stdint.h>

#include "frontend/decl_values.h"
#include "frontend/literal.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    NRC_EXPR_LITERAL = 0,      // literal: integer, float, string or boolean
    NRC_EXPR_FIELD = 1,        // name: flow field
    NRC_EXPR_WINNING_APP = 2,
    NRC_EXPR_CAPTURE = 3,      // name: capture
    NRC_EXPR_PAYLOAD = 4,      // payload: offset and width
    NRC_EXPR_DURATION = 5,     // seconds
    NRC_EXPR_SECONDS = 6,      // inner: a field expression read as seconds
    NRC_EXPR_KV = 7,           // kv: the read that yields the value
};

struct nrc_kv_op;

typedef struct nrc_expr {
    uint32_t kind;
    // Text form, or null: a duration's amount and unit as written ("5m"), a number's
    // decimal text when it came from source syntax.
    const char *text;
    union {
        uint64_t words[3];
        nrc_literal literal;
        const char *name;
        struct {
            int64_t offset;
            int64_t width;
        } payload;
        // Read from a declaration object at most 2^63-1; from block syntax any u64.
        uint64_t seconds;
        struct nrc_expr *inner;
        struct nrc_kv_op *kv;
    };
} nrc_expr;

enum {
    NRC_KV_SET = 0,
    NRC_KV_SET_IF_ABSENT = 1,
    NRC_KV_DELETE = 2,
    NRC_KV_GET = 3,
    NRC_KV_HAS = 4,
    NRC_KV_INCR = 5,
    NRC_KV_COUNT = 6,
};

// One key field of an operation: its name and the expression that fills it.
typedef struct nrc_kv_key {
    const char *name;
    nrc_expr expression;
} nrc_kv_key;

typedef struct nrc_kv_op {
    nrc_location location;  // where the operation was written
    uint32_t kind;          // NRC_KV_*
    const char *table;      // table or counter name
    size_t key_count;
    nrc_kv_key *keys;       // in the key Hash's order
    nrc_expr *value;        // set, set_if_absent: the stored value; incr: the step; else null
    nrc_expr *ttl;          // time-to-live override, or null
} nrc_kv_op;

// A count and an arena array of operations stored inline.
typedef struct nrc_kv_op_list {
    size_t count;
    nrc_kv_op *items;
} nrc_kv_op_list;

#ifdef __cplusplus
}
static_assert(sizeof(nrc_expr) == 40);
static_assert(sizeof(nrc_kv_op) == 64);
#endif
