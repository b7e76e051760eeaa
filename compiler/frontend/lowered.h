// What lowering makes of deferred blocks: predicate trees of where blocks, the packet
// steps of sequence and probe step blocks, and the statements of matches blocks. All
// of it lives in the compilation's arena.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "frontend/decl_values.h"
#include "frontend/kv_expr.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    NRC_PRED_CONNECTIVE = 0,  // op "and" / "or" of left and right
    NRC_PRED_NOT = 1,         // op "not" of left
    NRC_PRED_FIELD = 2,       // a bare field, true when the field is true
    NRC_PRED_COMPARE = 3,     // field op literal, or field op list
    NRC_PRED_KV_HAS = 4,
    NRC_PRED_KV_COUNT = 5,    // kv count op literal
};

enum {
    NRC_PRED_LITERAL_STRING = 0,
    NRC_PRED_LITERAL_NUMBER = 1,
    NRC_PRED_LITERAL_BOOL = 2,
};

typedef struct nrc_pred_literal {
    nrc_location location;
    uint32_t kind;
    const char *text;         // strings; may hold NUL bytes, see length
    size_t length;
    const char *number_text;  // numbers: canonical decimal text
    uint8_t boolean;
} nrc_pred_literal;

typedef struct nrc_pred {
    nrc_location location;
    uint32_t kind;
    const char *op;     // null for NRC_PRED_FIELD and NRC_PRED_KV_HAS
    const char *field;  // without "flow."
    nrc_pred_literal literal;
    uint64_t list_count;
    nrc_pred_literal *list;
    uint8_t list_flag;  // compares against list instead of literal
    struct nrc_pred *left;
    struct nrc_pred *right;
    nrc_kv_op *kv;
} nrc_pred;

// Both bounds inclusive.
typedef struct nrc_length_range {
    int64_t minimum;
    int64_t maximum;
} nrc_length_range;

// One byte test of a packet step; fields its name does not use are 0.
typedef struct nrc_step_test {
    nrc_location location;
    const char *name;  // "bytes_at", "equals_hex", "suffix_hex", "byte_exact", "byte_in",
                       // "byte_range" or "contains_ipv4_ascii"
    int64_t offset;
    const char *text;
    int64_t byte;
    uint64_t byte_count;
    int64_t *bytes;
    int64_t low;
    int64_t high;
    const char *ascii;
    uint64_t reserved[2];
} nrc_step_test;

typedef struct nrc_step_capture {
    const char *name;
    int64_t at;
    int64_t len;
} nrc_step_capture;

typedef struct nrc_step {
    nrc_location location;
    const char *direction;  // "client" or "server"
    nrc_length_range *packet_length;
    nrc_length_range *payload_length;
    uint64_t test_count;
    nrc_step_test *tests;
    uint64_t capture_count;
    nrc_step_capture *captures;
    uint64_t capture_equal_count;
    nrc_step_capture *capture_equals;
    const char *confirm_with;
    uint64_t kv_action_count;
    nrc_kv_op *kv_actions;
} nrc_step;

// The packet steps a sequence block lowers to; empty is count 0 and a null array.
typedef struct nrc_sequence {
    uint64_t count;
    nrc_step *steps;  // stored inline
} nrc_sequence;

typedef struct nrc_match {
    nrc_location location;
    const char *field;
    const char *op;    // "suffix", "prefix", "contains" or "payload_equals"
    const char *text;
} nrc_match;

#ifdef __cplusplus
}
#endif
