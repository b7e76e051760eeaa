// Where blocks into predicate trees. The tree follows the parse tree, so its depth is
// bounded by the code generator's nesting limit: every block read here was compiled.
#include <cstring>

#include <mruby/proc.h>

#include "frontend/lower.h"
#include "frontend/syntax_node.h"
#include "frontend/text_helpers.h"

namespace syn = nrc::syntax;
using nrc::lower::alloc_array;

namespace {

bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

nrc_pred *new_pred(nrc_read_ctx *ctx, const mrb_ast_node *node, uint32_t kind, const char *op) {
    auto *p = alloc_array<nrc_pred>(ctx, 1);
    if (!p) return nullptr;
    p->location = nrc_read_pos(ctx, node);
    p->kind = kind;
    p->op = op;
    return p;
}

// The six symbolic comparisons, and the operator a named method stands for.
bool symbolic(const char *m) {
    return is(m, "==") || is(m, "!=") || is(m, "<") || is(m, "<=") || is(m, ">") || is(m, ">=");
}

const char *named_op(const char *m, uint32_t mode) {
    bool policy = mode == NRC_MODE_POLICY;
    if (is(m, "in?")) return "in";
    if (is(m, "in_cidr?")) return "in_cidr";
    if (is(m, "start_with?")) return policy ? "startswith" : "prefix";
    if (is(m, "end_with?")) return policy ? "endswith" : "suffix";
    if (is(m, "include?")) return "contains";
    return nullptr;
}

const char *mirrored(const char *op) {
    if (is(op, "<")) return ">";
    if (is(op, ">")) return "<";
    if (is(op, "<=")) return ">=";
    if (is(op, ">=")) return "<=";
    return op;
}

const char *static_op(const char *m) {
    static const char *const ops[] = {"==", "!=", "<", "<=", ">", ">="};
    for (const char *op : ops) {
        if (is(op, m)) return op;
    }
    return m;
}

bool kv_read(const nrc_value &v, uint32_t kind) {
    return v.shape == NRC_VALUE_SCALAR && v.scalar.kind == NRC_EXPR_KV && v.scalar.kv->kind == kind;
}

const char kCountUse[] = "kv(...).count must be compared with ==, !=, <, <=, > or >= against an integer literal";

int predicate_field(nrc_read_ctx *ctx, const mrb_ast_node *node, const nrc_value &v, const char **field,
                    bool *guard) {
    *guard = false;
    if (!nrc::lower::refuse_receiver(ctx, node, &v)) return 0;
    const char *name;
    if (v.shape == NRC_VALUE_CLEAR_SNI) {
        name = "inspection.sni";
        *guard = true;
    } else if (v.shape == NRC_VALUE_SCALAR && v.scalar.kind == NRC_EXPR_FIELD) {
        name = v.scalar.name;
    } else {
        return nrc_read_error(ctx, node, "E_LOWER", "predicate requires a flow field");
    }
    bool classifier = ctx->mode == NRC_MODE_POLICY && std::strncmp(name, "classifier.", 11) == 0;
    if (!classifier && !nrc::lower::field_known(ctx, name, false))
        return nrc_read_error(ctx, node, "E_LOWER", "unknown field flow.%s", name);
    *field = name;
    return 1;
}

int predicate_literal(nrc_read_ctx *ctx, const mrb_ast_node *node, const nrc_value &v, nrc_pred_literal *out) {
    if (!nrc::lower::refuse_receiver(ctx, node, &v)) return 0;
    if (v.shape != NRC_VALUE_SCALAR || v.scalar.kind != NRC_EXPR_LITERAL)
        return nrc_read_error(ctx, node, "E_LOWER", "predicate requires a build-time literal");
    *out = nrc_pred_literal{};
    out->location = v.location;
    switch (v.scalar.literal.kind) {
    case NRC_LITERAL_INTEGER:
    case NRC_LITERAL_FLOAT:
        out->kind = NRC_PRED_LITERAL_NUMBER;
        out->number_text = nrc_ir_number_text(ctx->lower->ir, &v.scalar, ctx->lower->diag);
        return out->number_text != nullptr;
    case NRC_LITERAL_BOOL:
        out->kind = NRC_PRED_LITERAL_BOOL;
        out->boolean = v.scalar.literal.boolean;
        return 1;
    case NRC_LITERAL_STRING:
        out->kind = NRC_PRED_LITERAL_STRING;
        out->text = v.scalar.literal.string.bytes;
        out->length = v.scalar.literal.string.length;
        return 1;
    default: return nrc_read_error(ctx, node, "E_LOWER", "unsupported predicate literal");
    }
}

// A predicate on clear_sni holds only while the client hello is not encrypted.
int guard_clear(nrc_read_ctx *ctx, const mrb_ast_node *node, nrc_pred **slot) {
    if (!nrc::lower::field_known(ctx, "inspection.ech_status", false))
        return nrc_read_error(ctx, node, "E_LOWER", "unknown field flow.inspection.ech_status");
    nrc_pred *check = new_pred(ctx, node, NRC_PRED_COMPARE, "==");
    nrc_pred *both = check ? new_pred(ctx, node, NRC_PRED_CONNECTIVE, "and") : nullptr;
    if (!both) return 0;
    check->field = "inspection.ech_status";
    check->literal.location = check->location;
    check->literal.kind = NRC_PRED_LITERAL_STRING;
    check->literal.text = "absent";
    check->literal.length = 6;
    both->left = check;
    both->right = *slot;
    *slot = both;
    return 1;
}

int list_literals(nrc_read_ctx *ctx, const mrb_ast_node *node, const nrc_value &array, nrc_pred *p) {
    p->list_flag = 1;
    p->list_count = array.array.count;
    if (array.array.count == 0) return 1;
    p->list = alloc_array<nrc_pred_literal>(ctx, array.array.count);
    if (!p->list) return 0;
    for (uint64_t i = 0; i < array.array.count; ++i) {
        if (!predicate_literal(ctx, node, array.array.items[i], &p->list[i])) return 0;
    }
    return 1;
}

int comparison(nrc_read_ctx *ctx, mrb_ast_node *call, const char *method, const nrc_args &a, nrc_pred **slot) {
    bool sym = symbolic(method);
    const char *op = sym ? static_op(method) : named_op(method, ctx->mode);
    mrb_ast_node *left_node = syn::call_receiver(call), *right_node = a.positional[0];
    nrc_value left{}, right{};
    if (!nrc_read_value(ctx, left_node, &left) || !nrc_read_value(ctx, right_node, &right)) return 0;
    if (sym && left.shape == NRC_VALUE_SCALAR && left.scalar.kind == NRC_EXPR_LITERAL) {
        if (kv_read(right, NRC_KV_COUNT))
            return nrc_read_error(ctx, call, "E_LOWER", "kv(...).count must be the left operand of its comparison");
        nrc_value t = left;
        left = right;
        right = t;
        mrb_ast_node *tn = left_node;
        left_node = right_node;
        right_node = tn;
        op = mirrored(op);
    }
    if (kv_read(left, NRC_KV_COUNT)) {
        if (!sym) return nrc_read_error(ctx, call, "E_LOWER", kCountUse);
        nrc_pred *p = new_pred(ctx, call, NRC_PRED_KV_COUNT, op);
        *slot = p;
        if (!p) return 0;
        p->kv = left.scalar.kv;
        return predicate_literal(ctx, right_node, right, &p->literal);
    }
    const char *field = nullptr;
    bool guard = false;
    if (!predicate_field(ctx, left_node, left, &field, &guard)) return 0;
    nrc_pred *p = new_pred(ctx, call, NRC_PRED_COMPARE, op);
    *slot = p;
    if (!p) return 0;
    p->field = field;
    bool in = is(op, "in");
    bool list_op = in || (ctx->mode == NRC_MODE_POLICY && (is(op, "in_cidr") || is(op, "contains") ||
                                                          is(op, "startswith") || is(op, "endswith")));
    if (list_op && right.shape == NRC_VALUE_ARRAY) {
        if (!list_literals(ctx, right_node, right, p)) return 0;
    } else if (in && right.shape == NRC_VALUE_RANGE) {
        nrc_pred *upper = new_pred(ctx, call, NRC_PRED_COMPARE, right.range.exclude_end ? "<" : "<=");
        nrc_pred *both = upper ? new_pred(ctx, call, NRC_PRED_CONNECTIVE, "and") : nullptr;
        if (!both) return 0;
        p->op = ">=";
        upper->field = field;
        if (!predicate_literal(ctx, right_node, *right.range.begin, &p->literal) ||
            !predicate_literal(ctx, right_node, *right.range.end, &upper->literal))
            return 0;
        both->left = p;
        both->right = upper;
        *slot = both;
    } else if (!predicate_literal(ctx, right_node, right, &p->literal)) {
        return 0;
    }
    return guard ? guard_clear(ctx, call, slot) : 1;
}

int in_category(nrc_read_ctx *ctx, mrb_ast_node *call, const nrc_args &a, nrc_pred **slot) {
    nrc_value left{}, right{};
    const char *field = nullptr;
    bool guard = false;
    if (!nrc_read_value(ctx, syn::call_receiver(call), &left) ||
        !predicate_field(ctx, syn::call_receiver(call), left, &field, &guard) ||
        !nrc_read_value(ctx, a.positional[0], &right))
        return 0;
    if (right.shape == NRC_VALUE_ARRAY)
        return nrc_read_error(ctx, a.positional[0], "E_LOWER",
                              "in_category? takes one category slug; join several calls with ||");
    nrc_pred *p = new_pred(ctx, call, NRC_PRED_COMPARE, "in_category");
    *slot = p;
    if (!p) return 0;
    p->field = field;
    return predicate_literal(ctx, a.positional[0], right, &p->literal);
}

int domain(nrc_read_ctx *ctx, mrb_ast_node *call, const nrc_args &a, nrc_pred **slot) {
    nrc_value left{};
    const char *field = nullptr;
    bool guard = false;
    if (!nrc_read_value(ctx, syn::call_receiver(call), &left) ||
        !predicate_field(ctx, syn::call_receiver(call), left, &field, &guard))
        return 0;
    // The chain is built iteratively: a splat of a huge array makes it as deep.
    nrc_pred *chain = nullptr;
    auto add = [&](mrb_ast_node *node, const nrc_value &v) -> int {
        nrc_pred *d = new_pred(ctx, call, NRC_PRED_COMPARE, "domain");
        if (!d) return 0;
        d->field = field;
        if (!predicate_literal(ctx, node, v, &d->literal)) return 0;
        if (!chain) {
            chain = d;
            return 1;
        }
        nrc_pred *o = new_pred(ctx, call, NRC_PRED_CONNECTIVE, "or");
        if (!o) return 0;
        o->left = chain;
        o->right = d;
        chain = o;
        return 1;
    };
    for (int64_t i = 0; i < a.count; ++i) {
        mrb_ast_node *arg = a.positional[i];
        nrc_value v{};
        if (syn::kind(arg) != NODE_SPLAT) {
            if (!nrc_read_value(ctx, arg, &v) || !add(arg, v)) return 0;
            continue;
        }
        if (!nrc_read_value(ctx, syn::operand(arg), &v)) return 0;
        if (v.shape != NRC_VALUE_ARRAY)
            return nrc_read_error(ctx, arg, "E_LOWER", "domain? splat requires a build-time array");
        for (uint64_t j = 0; j < v.array.count; ++j) {
            if (!add(arg, v.array.items[j])) return 0;
        }
    }
    if (!chain) return nrc_read_error(ctx, call, "E_LOWER", "domain? requires at least one domain");
    *slot = chain;
    return guard ? guard_clear(ctx, call, slot) : 1;
}

int map_predicate(nrc_read_ctx *ctx, mrb_ast_node *call, nrc_pred **slot) {
    nrc_value receiver{};
    if (!nrc_read_value(ctx, syn::call_receiver(call), &receiver)) return 0;
    nrc_args a{};
    if (!nrc_read_args(ctx, call, &a)) return 0;
    const char *map = receiver.shape == NRC_VALUE_MAP ? receiver.name : "";
    if (a.count != 1 || a.keywords || a.block)
        return nrc_read_error(ctx, call, "E_LOWER", "map(:%s).has? takes one flow field, such as flow.src_ip", map);
    nrc_value v{};
    if (!nrc_read_value(ctx, a.positional[0], &v) || !nrc::lower::refuse_receiver(ctx, a.positional[0], &v))
        return 0;
    if (v.shape != NRC_VALUE_SCALAR || v.scalar.kind != NRC_EXPR_FIELD)
        return nrc_read_error(ctx, a.positional[0], "E_LOWER",
                              "map(:%s).has? takes one flow field, such as flow.src_ip", map);
    const char *field = nullptr;
    bool guard = false;
    if (!predicate_field(ctx, a.positional[0], v, &field, &guard)) return 0;
    nrc_pred *p = new_pred(ctx, call, NRC_PRED_COMPARE, "map_has");
    *slot = p;
    if (!p) return 0;
    p->field = field;
    p->literal.location = receiver.location;
    p->literal.kind = NRC_PRED_LITERAL_STRING;
    p->literal.text = map;
    p->literal.length = std::strlen(map);
    return 1;
}

int bare(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_pred **slot) {
    nrc_value v{};
    if (!nrc_read_value(ctx, node, &v)) return 0;
    if (kv_read(v, NRC_KV_HAS)) {
        nrc_pred *p = new_pred(ctx, node, NRC_PRED_KV_HAS, nullptr);
        *slot = p;
        if (!p) return 0;
        p->kv = v.scalar.kv;
        return 1;
    }
    if (kv_read(v, NRC_KV_COUNT)) return nrc_read_error(ctx, node, "E_LOWER", kCountUse);
    const char *field = nullptr;
    bool guard = false;
    if (!predicate_field(ctx, node, v, &field, &guard)) return 0;
    nrc_pred *p = new_pred(ctx, node, NRC_PRED_FIELD, nullptr);
    *slot = p;
    if (!p) return 0;
    p->field = field;
    return guard ? guard_clear(ctx, node, slot) : 1;
}

const char *negated_op(const char *op) {
    if (!op) return nullptr;
    if (is(op, "in")) return "not in";
    if (is(op, "map_has")) return "not map_has";
    if (is(op, "in_category")) return "not in_category";
    return nullptr;
}

bool receiverless_call(const mrb_ast_node *n, nrc_read_ctx *ctx, const char *name) {
    return syn::is_call(n) && !syn::call_receiver(n) && is(nrc::lower::call_method(ctx, n), name);
}

int predicate(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_pred **slot) {
    // Connectives recurse only into their left operand; the right one continues here.
    for (;;) {
        if (syn::is_statements(node))
            return nrc_read_error(ctx, node, "E_LOWER", "where requires one predicate expression");
        node = syn::unwrap(node);
        int kind = syn::kind(node);
        if (kind == NODE_AND || kind == NODE_OR) {
            nrc_pred *p = new_pred(ctx, node, NRC_PRED_CONNECTIVE, kind == NODE_AND ? "and" : "or");
            *slot = p;
            if (!p || !predicate(ctx, syn::pair_left(node), &p->left)) return 0;
            slot = &p->right;
            node = syn::pair_right(node);
            continue;
        }
        if (!syn::is_call(node) || !syn::call_receiver(node) || syn::kind(node) == NODE_SCALL)
            return bare(ctx, node, slot);
        const char *m = nrc::lower::call_method(ctx, node);
        if (is(m, "!")) {
            nrc_args a{};
            if (!nrc_read_args(ctx, node, &a)) return 0;
            if (a.count != 0 || a.keywords || a.block)
                return nrc_read_error(ctx, node, "E_LOWER", "! requires 0 arguments");
            nrc_pred *inner = nullptr;
            if (!predicate(ctx, syn::call_receiver(node), &inner)) return 0;
            const char *negated = inner->kind == NRC_PRED_COMPARE ? negated_op(inner->op) : nullptr;
            if (negated) {
                inner->op = negated;
                *slot = inner;
                return 1;
            }
            nrc_pred *p = new_pred(ctx, node, NRC_PRED_NOT, "not");
            *slot = p;
            if (!p) return 0;
            p->left = inner;
            return 1;
        }
        if (is(m, "in_set?"))
            return nrc_read_error(
                ctx, node, "E604",
                "in_set? was removed; declare map :name and read map(:name).has?(flow.<field>)");
        if (is(m, "has?") && receiverless_call(syn::call_receiver(node), ctx, "map"))
            return map_predicate(ctx, node, slot);
        bool category = is(m, "in_category?");
        bool dom = is(m, "domain?");
        if (!symbolic(m) && !named_op(m, ctx->mode) && !category && !dom) return bare(ctx, node, slot);
        nrc_args a{};
        if (!nrc_read_args(ctx, node, &a)) return 0;
        if ((dom ? a.count < 1 : a.count != 1) || a.keywords || a.block)
            return nrc_read_error(ctx, node, "E_LOWER", "%s has invalid predicate arguments", m);
        if (category) {
            if (ctx->mode != NRC_MODE_POLICY)
                return nrc_read_error(
                    ctx, node, "E577_unsupported_shape",
                    "flow.app.in_category? requires policy compilation and cannot be compiled into an NVSG bundle");
            return in_category(ctx, node, a, slot);
        }
        if (dom) return domain(ctx, node, a, slot);
        return comparison(ctx, node, m, a, slot);
    }
}

struct where_step {
    nrc_lower *lower;
    const nrc_block_ref *block;
    uint32_t mode;
    nrc_pred **out;
};

int read_where(void *data) {
    auto *w = static_cast<where_step *>(data);
    nrc_read_ctx ctx{};
    ctx.lower = w->lower;
    ctx.mode = w->mode;
    ctx.construct = "where";
    if (!nrc_read_open(&ctx, w->block)) return 0;
    mrb_ast_node *block = ctx.source.node;
    if (syn::kind(block) != NODE_BLOCK && syn::kind(block) != NODE_LAMBDA)
        return nrc_read_forbidden(&ctx, block, "computed block");
    if (syn::block_params(block)) return nrc_read_forbidden(&ctx, block, "block parameters");
    if (syn::block_has_locals(nrc_vm_state(ctx.lower->vm), block))
        return nrc_read_forbidden(&ctx, block, "block-local variables");
    return predicate(&ctx, syn::block_body(block), w->out);
}

int lower_where(nrc_lower *lower, const nrc_block_ref *block, uint32_t mode, nrc_pred **out) {
    *out = nullptr;
    if (!block || block->present != 1) return 1;
    where_step step{lower, block, mode, out};
    return nrc_read_protected(lower, read_where, &step);
}

}  // namespace

extern "C" {

int nrc_lower_where(nrc_lower *lower, const nrc_block_ref *block, nrc_pred **out) {
    return lower_where(lower, block, NRC_MODE_SIGNATURE, out);
}

int nrc_lower_policy_where(nrc_lower *lower, const nrc_policy_where *where, nrc_pred **out) {
    *out = nullptr;
    if (!where || !where->given) return 1;
    nrc_block_ref block{};
    block.location = nrc_location{where->pos.file, where->pos.line, where->pos.column};
    block.proc = mrb_proc_p(where->proc) ? mrb_proc_ptr(where->proc) : nullptr;
    block.present = 1;
    return lower_where(lower, &block, NRC_MODE_POLICY, out);
}

}  // extern "C"
