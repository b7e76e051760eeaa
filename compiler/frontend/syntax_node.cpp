#include "frontend/syntax_node.h"

#include <cstring>

namespace nrc::syntax {

mrb_ast_node *unwrap(mrb_ast_node *n) {
    while (kind(n) == NODE_BEGIN) {
        mrb_ast_node *list = begin_list(n);
        if (!list) return nullptr;
        if (list->cdr) return n;
        n = list->car;
    }
    return n;
}

bool is_statements(const mrb_ast_node *n) {
    return kind(n) == NODE_BEGIN && begin_list(n) && begin_list(n)->cdr;
}

namespace {

// The variable a top-level statement of a body assigns, or 0.
mrb_sym assigned(const mrb_ast_node *stmt) {
    int k = kind(stmt);
    if (k != NODE_ASGN && k != NODE_OP_ASGN) return 0;
    const mrb_ast_node *lhs = stmt->cdr->car;
    return kind(lhs) == NODE_LVAR ? name_of(lhs) : 0;
}

bool assigned_at_top(const mrb_ast_node *body, mrb_sym name) {
    if (kind(body) != NODE_BEGIN) return assigned(body) == name;
    for (const mrb_ast_node *l = begin_list(body); l; l = l->cdr) {
        if (assigned(l->car) == name) return true;
    }
    return false;
}

}  // namespace

// A block's locals start with the hidden "&" slot; after it come the names declared
// after ';' in its parameter bars and the variables its body assigns. The statement
// readers refuse assignments themselves, with their own message, so a name a
// top-level statement assigns is left to them.
bool block_has_locals(mrb_state *mrb, const mrb_ast_node *n) {
    for (const mrb_ast_node *l = block_locals(n); l; l = l->cdr) {
        mrb_sym name = sym_of(l->car);
        mrb_int len = 0;
        const char *text = mrb_sym_name_len(mrb, name, &len);
        if (text && len == 1 && text[0] == '&') continue;
        if (!assigned_at_top(block_body(n), name)) return true;
    }
    return false;
}

}  // namespace nrc::syntax
