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

// Writing `|...|` gives a block the hidden "&" local before any name declared after
// ';'; names after it are those declarations (parameters were already refused).
// Names of a block without bars are variables the block assigns, which the statement
// readers refuse as assignments.
bool block_has_locals(mrb_state *mrb, const mrb_ast_node *n) {
    bool bars = false;
    for (const mrb_ast_node *l = block_locals(n); l; l = l->cdr) {
        mrb_int len = 0;
        const char *name = mrb_sym_name_len(mrb, sym_of(l->car), &len);
        if (name && len == 1 && name[0] == '&')
            bars = true;
        else if (bars)
            return true;
    }
    return false;
}

}  // namespace nrc::syntax
