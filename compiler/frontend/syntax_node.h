// The syntax-tree layout of the mruby we link (3.1), in one place. Every node is a
// cons cell whose car is the node kind; the children hang off its cdr in a shape
// fixed per kind by the parser. Lowering reads nodes only through these accessors.
//
// Where this parser differs from the shapes lowering is written against:
// - a statement list, parentheses and an empty body are all NODE_BEGIN: an empty list
//   reads as no node, one statement as that statement, several as a list;
// - NODE_INT keeps its digits and base: there is no separate big-integer node;
// - `[]` is a NODE_ARRAY with no elements;
// - calls without a receiver are NODE_FCALL, safe navigation (`&.`) is NODE_SCALL,
//   keyword arguments come as a NODE_KW_HASH and `!x` is a call of `!`;
// - words of %w and %i are separated by NODE_LITERAL_DELIM pieces.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby-compiler/node.h>

namespace nrc::syntax {

// The kind of a missing node: ours, not one the parser makes.
constexpr int kNone = NODE_LAST;

inline int kind(const mrb_ast_node *n) {
    return n ? static_cast<int>(reinterpret_cast<intptr_t>(n->car)) : kNone;
}
inline mrb_sym sym_of(const mrb_ast_node *p) {
    return static_cast<mrb_sym>(reinterpret_cast<intptr_t>(p));
}
inline intptr_t int_of(const mrb_ast_node *p) { return reinterpret_cast<intptr_t>(p); }

// A NODE_BEGIN's statements: the first cell of the list (walk with ->cdr, each ->car a
// statement), or null when empty.
inline mrb_ast_node *begin_list(const mrb_ast_node *n) { return n->cdr; }

// Statement lists: a NODE_BEGIN of one statement stands for that statement, an empty
// one for no node; anything else is itself.
mrb_ast_node *unwrap(mrb_ast_node *n);
// True for a NODE_BEGIN of two or more statements.
bool is_statements(const mrb_ast_node *n);

inline bool is_call(const mrb_ast_node *n) {
    int k = kind(n);
    return k == NODE_CALL || k == NODE_FCALL || k == NODE_SCALL;
}
inline mrb_ast_node *call_receiver(const mrb_ast_node *n) { return n->cdr->car; }
inline mrb_sym call_method(const mrb_ast_node *n) { return sym_of(n->cdr->cdr->car); }
// (positional . (keywords . block)), or null for a call without an argument part.
inline mrb_ast_node *call_args(const mrb_ast_node *n) { return n->cdr->cdr->cdr->car; }

// NODE_BLOCK and NODE_LAMBDA: (locals args body).
inline mrb_ast_node *block_locals(const mrb_ast_node *n) { return n->cdr->car; }
inline mrb_ast_node *block_params(const mrb_ast_node *n) { return n->cdr->cdr->car; }
inline mrb_ast_node *block_body(const mrb_ast_node *n) { return n->cdr->cdr->cdr->car; }
// Variables declared after ';' in the block's parameter bars.
bool block_has_locals(mrb_state *mrb, const mrb_ast_node *n);

// NODE_AND, NODE_OR, NODE_DOT2, NODE_DOT3: (left . right).
inline mrb_ast_node *pair_left(const mrb_ast_node *n) { return n->cdr->car; }
inline mrb_ast_node *pair_right(const mrb_ast_node *n) { return n->cdr->cdr; }

// NODE_NEGATE, NODE_SPLAT: the operand.
inline mrb_ast_node *operand(const mrb_ast_node *n) { return n->cdr; }

// NODE_INT: digits without sign or underscores, and the base.
inline const char *int_digits(const mrb_ast_node *n) { return reinterpret_cast<const char *>(n->cdr->car); }
inline int int_base(const mrb_ast_node *n) { return static_cast<int>(int_of(n->cdr->cdr->car)); }
// NODE_FLOAT: the literal as written.
inline const char *float_text(const mrb_ast_node *n) { return reinterpret_cast<const char *>(n->cdr); }
// NODE_SYM, NODE_LVAR, NODE_CONST, NODE_COLON3: the name.
inline mrb_sym name_of(const mrb_ast_node *n) { return sym_of(n->cdr); }
// NODE_COLON2: scope and name.
inline mrb_ast_node *colon2_scope(const mrb_ast_node *n) { return n->cdr->car; }
inline mrb_sym colon2_name(const mrb_ast_node *n) { return sym_of(n->cdr->cdr); }
// NODE_STR: bytes and length.
inline const char *str_bytes(const mrb_ast_node *n) { return reinterpret_cast<const char *>(n->cdr->car); }
inline size_t str_length(const mrb_ast_node *n) { return static_cast<size_t>(int_of(n->cdr->cdr)); }
// NODE_DSTR, NODE_WORDS, NODE_SYMBOLS, NODE_ARRAY, NODE_HASH, NODE_KW_HASH: the list
// of pieces, elements or (key . value) pairs.
inline mrb_ast_node *list_of(const mrb_ast_node *n) { return n->cdr; }
// A hash pair whose key is a double splat.
inline bool pair_is_expansion(const mrb_ast_node *pair) { return kind(pair->car) == NODE_KW_REST_ARGS; }

}  // namespace nrc::syntax
