// A value expression of a key-value operation.
#pragma once

#include <stdint.h>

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
        uint64_t seconds;
        struct nrc_expr *inner;
        struct nrc_kv_op *kv;
    };
} nrc_expr;

#ifdef __cplusplus
}
static_assert(sizeof(nrc_expr) == 40);
#endif
