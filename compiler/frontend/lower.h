// Lowering of deferred blocks. The blocks are never run: their syntax trees are read
// statement by statement, names in them take the values they held when the block was
// captured, and every refusal is one diagnostic at the offending node.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mruby.h>
#include <mruby/compile.h>

#include "frontend/block_registry.h"
#include "frontend/decl_collect.h"
#include "frontend/diag.h"
#include "frontend/ir_arena.h"
#include "frontend/kv_expr.h"
#include "frontend/lowered.h"
#include "frontend/policy_types.h"
#include "frontend/vm.h"

struct nrc_lower {
    nrc_vm *vm;
    nrc_blocks *blocks;
    nrc_ir *ir;
    const char *const *fields;  // known field names, without "flow."
    size_t field_count;
    nrc_diag *diag;
};

enum { NRC_MODE_SIGNATURE = 0, NRC_MODE_POLICY = 1 };

struct nrc_read_ctx {
    nrc_lower *lower;
    nrc_block_source source;
    uint32_t mode;
    const char *construct;  // "where", "sequence", "step" or "matches"
};

struct nrc_args {
    int64_t count;
    mrb_ast_node **positional;
    mrb_ast_node *keywords;  // a hash node holding the call's keyword pairs, or null
    mrb_ast_node *block;
};

enum {
    NRC_VALUE_SCALAR = 0,
    NRC_VALUE_ARRAY = 1,
    NRC_VALUE_HASH = 2,
    NRC_VALUE_RANGE = 3,
    NRC_VALUE_KV_TABLE = 4,
    NRC_VALUE_CLEAR_SNI = 5,
    NRC_VALUE_FLOW = 6,             // receivers: only ever called further
    NRC_VALUE_FLOW_CLASSIFIER = 7,
    NRC_VALUE_MAP = 8,
};

struct nrc_value;

struct nrc_value_pair {
    nrc_value *key;
    nrc_value *value;
};

struct nrc_value {
    uint32_t shape;
    nrc_location location;
    union {
        uint64_t words[5];
        nrc_expr scalar;
        struct {
            uint64_t count;
            nrc_value *items;
        } array;
        struct {
            uint64_t count;
            nrc_value_pair *pairs;
        } hash;
        struct {
            nrc_value *begin;
            nrc_value *end;
            uint8_t exclude_end;
        } range;
        const char *name;  // KV table or map name
    };
};
static_assert(sizeof(nrc_expr) == 5 * sizeof(uint64_t));

extern "C" {

// Lowers every deferred block of the IR's declarations, in order; 0 at the first failure.
int nrc_lower_ir(nrc_lower *lower);
int nrc_lower_where(nrc_lower *lower, const nrc_block_ref *block, nrc_pred **out);
// The where of a policy declaration, in policy mode.
int nrc_lower_policy_where(nrc_lower *lower, const nrc_policy_where *where, nrc_pred **out);
int nrc_lower_sequence(nrc_lower *lower, const nrc_block_ref *block, nrc_sequence *out);
int nrc_lower_step(nrc_lower *lower, const nrc_block_ref *block, nrc_step **out);
int nrc_lower_matches(nrc_lower *lower, const nrc_block_ref *block, size_t *count, nrc_match **out);

// Readers: each returns 1, or 0 after storing its diagnostic.
int nrc_read_kind(const mrb_ast_node *node);
nrc_location nrc_read_pos(const nrc_read_ctx *ctx, const mrb_ast_node *node);
int nrc_read_error(nrc_read_ctx *ctx, const mrb_ast_node *node, const char *code, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int nrc_read_forbidden(nrc_read_ctx *ctx, const mrb_ast_node *node, const char *text);
void *nrc_read_alloc(nrc_read_ctx *ctx, size_t count, size_t size);
char *nrc_read_copy(nrc_read_ctx *ctx, const char *bytes, size_t length);
int nrc_read_open(nrc_read_ctx *ctx, const nrc_block_ref *block);
int nrc_read_protected(nrc_lower *lower, int (*step)(void *), void *data);
int nrc_read_args(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_args *out);
int nrc_read_keywords(nrc_read_ctx *ctx, const nrc_args *args, const char *const *names, size_t count,
                      mrb_ast_node **out);
int nrc_read_value(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_value *out);
int nrc_read_string(nrc_read_ctx *ctx, mrb_ast_node *node, const char **out);
int nrc_read_integer(nrc_read_ctx *ctx, mrb_ast_node *node, int64_t *out);
int nrc_read_operand(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_expr *out);
int nrc_read_kv_action(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_kv_op *out);

}  // extern "C"

namespace nrc::lower {

template <typename T>
T *alloc_array(nrc_read_ctx *ctx, size_t count) {
    return static_cast<T *>(nrc_read_alloc(ctx, count, sizeof(T)));
}

// Makes `out` a scalar string literal over bytes the caller keeps alive.
inline void string_literal(nrc_value *out, const char *bytes, size_t length) {
    out->shape = NRC_VALUE_SCALAR;
    out->scalar.kind = NRC_EXPR_LITERAL;
    out->scalar.literal.kind = NRC_LITERAL_STRING;
    out->scalar.literal.string.bytes = bytes;
    out->scalar.literal.string.length = length;
}

// The text of a scalar string literal value without NUL; receivers give their messages.
int value_name(nrc_read_ctx *ctx, const mrb_ast_node *node, const nrc_value *value, const char **out);
// A scalar integer literal with number text that converts completely to int64.
int value_integer(nrc_read_ctx *ctx, const mrb_ast_node *node, const nrc_value *value, int64_t *out);
// The receivers' own messages when `value` is one; 1 when it is not a receiver.
int refuse_receiver(nrc_read_ctx *ctx, const mrb_ast_node *node, const nrc_value *value);
bool field_known(const nrc_read_ctx *ctx, const char *name, bool prefix);
// The NODE_CALL case of nrc_read_value.
int read_call(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_value *out);
// Fills the operation's keys from a key hash value.
int kv_key(nrc_read_ctx *ctx, const mrb_ast_node *node, const nrc_value *key, nrc_kv_op *op);
// The value a local variable held when the block was captured, and a constant's value.
int read_local(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_value *out);
int read_constant(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_value *out);
// The method name of a call node, as an interned symbol name.
const char *call_method(nrc_read_ctx *ctx, const mrb_ast_node *call);

}  // namespace nrc::lower
