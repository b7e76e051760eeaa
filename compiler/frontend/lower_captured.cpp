// Values a block names but its syntax does not hold: locals of enclosing scopes and
// constants, read from the interpreter as they stood when the block was captured.
// Values are built at run time, so they may be arbitrarily deep or contain
// themselves: conversion walks them with an explicit work stack and keeps the chain of
// containers being converted in an identity set. Only interpreter objects are read;
// no NorRuby code runs.
#include <cmath>
#include <cstdio>
#include <cstring>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/irep.h>
#include <mruby/proc.h>
#include <mruby/range.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "frontend/lower.h"
#include "frontend/syntax_node.h"

namespace syn = nrc::syntax;
using nrc::lower::alloc_array;
using nrc::lower::string_literal;

namespace {

enum work_kind { CONVERT, UNCHAIN, HASH_PAIR, FINISH_KV, FINISH_EXPR };

struct work {
    work_kind kind;
    mrb_value value;   // CONVERT: the value; HASH_PAIR: the key; UNCHAIN: the container
    mrb_value second;  // HASH_PAIR: the pair's value
    nrc_value *out;    // where the result goes
    nrc_value *temp;   // FINISH_*: the converted parts
    const char *name;  // FINISH_EXPR: the expression's kind
    uint32_t op;       // FINISH_KV: the KV operation
};

// Arena-backed: a conversion that the interpreter interrupts leaves nothing to free.
struct converter {
    nrc_read_ctx *ctx;
    const mrb_ast_node *node;
    nrc_location location;
    mrb_state *mrb;
    work *stack;
    size_t depth, stack_cap;
    // Open addressing over object addresses; 1 marks a removed entry.
    uintptr_t *chain;
    size_t chain_cap, chain_used;
};

constexpr uintptr_t kRemoved = 1;

size_t slot_of(uintptr_t key, size_t cap) { return (key >> 4) * 0x9E3779B97F4A7C15ull & (cap - 1); }

bool chain_contains(const converter &c, uintptr_t key) {
    if (!c.chain) return false;
    for (size_t i = slot_of(key, c.chain_cap);; i = (i + 1) & (c.chain_cap - 1)) {
        if (c.chain[i] == key) return true;
        if (c.chain[i] == 0) return false;
    }
}

int chain_add(converter &c, uintptr_t key) {
    if ((c.chain_used + 1) * 2 > c.chain_cap) {
        size_t cap = c.chain_cap ? c.chain_cap * 2 : 64;
        auto *fresh = alloc_array<uintptr_t>(c.ctx, cap);
        if (!fresh) return 0;
        size_t used = 0;
        for (size_t i = 0; i < c.chain_cap; ++i) {
            uintptr_t k = c.chain[i];
            if (k == 0 || k == kRemoved) continue;
            size_t j = slot_of(k, cap);
            while (fresh[j]) j = (j + 1) & (cap - 1);
            fresh[j] = k;
            ++used;
        }
        c.chain = fresh;
        c.chain_cap = cap;
        c.chain_used = used;
    }
    size_t i = slot_of(key, c.chain_cap);
    while (c.chain[i] != 0 && c.chain[i] != kRemoved) i = (i + 1) & (c.chain_cap - 1);
    if (c.chain[i] == 0) ++c.chain_used;
    c.chain[i] = key;
    return 1;
}

void chain_remove(converter &c, uintptr_t key) {
    for (size_t i = slot_of(key, c.chain_cap);; i = (i + 1) & (c.chain_cap - 1)) {
        if (c.chain[i] == key) {
            c.chain[i] = kRemoved;
            return;
        }
        if (c.chain[i] == 0) return;
    }
}

int push(converter &c, const work &w) {
    if (c.depth == c.stack_cap) {
        size_t cap = c.stack_cap ? c.stack_cap * 2 : 64;
        auto *fresh = alloc_array<work>(c.ctx, cap);
        if (!fresh) return 0;
        if (c.depth) std::memcpy(fresh, c.stack, c.depth * sizeof(work));
        c.stack = fresh;
        c.stack_cap = cap;
    }
    c.stack[c.depth++] = w;
    return 1;
}

int fail(converter &c, const char *format, const char *arg = nullptr) {
    return nrc_read_error(c.ctx, c.node, "E_LOWER", format, arg);
}

nrc_value *fresh_values(converter &c, size_t count) {
    auto *v = alloc_array<nrc_value>(c.ctx, count);
    for (size_t i = 0; v && i < count; ++i) v[i].location = c.location;
    return v;
}

mrb_value ivar(converter &c, mrb_value obj, const char *name) {
    return mrb_iv_get(c.mrb, obj, mrb_intern_cstr(c.mrb, name));
}

bool sym_is(converter &c, mrb_value v, const char *name) {
    return mrb_symbol_p(v) && std::strcmp(mrb_sym_name(c.mrb, mrb_symbol(v)), name) == 0;
}

bool nonneg_integer(mrb_value v) { return mrb_integer_p(v) && mrb_integer(v) >= 0; }

int duration(converter &c, mrb_value obj, nrc_value *out) {
    mrb_value seconds = ivar(c, obj, "@seconds"), amount = ivar(c, obj, "@amount"), unit = ivar(c, obj, "@unit");
    if (!nonneg_integer(seconds)) return fail(c, "invalid captured duration");
    uint64_t multiplier = sym_is(c, unit, "h") ? 3600 : sym_is(c, unit, "m") ? 60 : sym_is(c, unit, "s") ? 1 : 0;
    if (!nonneg_integer(amount) || multiplier == 0 ||
        static_cast<uint64_t>(mrb_integer(amount)) > UINT64_MAX / multiplier ||
        static_cast<uint64_t>(mrb_integer(amount)) * multiplier != static_cast<uint64_t>(mrb_integer(seconds)))
        return fail(c, "invalid captured duration provenance");
    char text[32];
    int n = std::snprintf(text, sizeof text, "%lld%s", static_cast<long long>(mrb_integer(amount)),
                          mrb_sym_name(c.mrb, mrb_symbol(unit)));
    out->shape = NRC_VALUE_SCALAR;
    out->scalar.kind = NRC_EXPR_DURATION;
    out->scalar.seconds = static_cast<uint64_t>(mrb_integer(seconds));
    out->scalar.text = nrc_read_copy(c.ctx, text, static_cast<size_t>(n));
    return out->scalar.text != nullptr;
}

int kv_ops(const char *name, uint32_t *op) {
    if (std::strcmp(name, "get") == 0) *op = NRC_KV_GET;
    else if (std::strcmp(name, "has") == 0) *op = NRC_KV_HAS;
    else if (std::strcmp(name, "count") == 0) *op = NRC_KV_COUNT;
    else return 0;
    return 1;
}

// Nrc::Expr: its parts are queued for conversion, then finished.
int expression(converter &c, mrb_value obj, nrc_value *out) {
    mrb_value kind = ivar(c, obj, "@kind"), value = ivar(c, obj, "@value");
    if (!mrb_symbol_p(kind)) return fail(c, "invalid captured prelude expression");
    // A copy: the interpreter renders short symbol names into one shared buffer.
    mrb_int len = 0;
    const char *name = nrc_read_copy(c.ctx, mrb_sym_name_len(c.mrb, mrb_symbol(kind), &len), static_cast<size_t>(len));
    if (!name) return 0;
    if (std::strcmp(name, "winning_app") == 0) {
        out->shape = NRC_VALUE_SCALAR;
        out->scalar.kind = NRC_EXPR_WINNING_APP;
        return 1;
    }
    if (std::strcmp(name, "clear_sni") == 0) {
        out->shape = NRC_VALUE_CLEAR_SNI;
        return 1;
    }
    if (std::strcmp(name, "kv") == 0) {
        if (!mrb_array_p(value) || RARRAY_LEN(value) != 6) return fail(c, "invalid captured KV expression");
        mrb_value op_value = RARRAY_PTR(value)[0];
        if (!mrb_symbol_p(op_value)) return fail(c, "invalid captured KV operation");
        uint32_t op = 0;
        if (!kv_ops(mrb_sym_name(c.mrb, mrb_symbol(op_value)), &op)) return fail(c, "invalid captured KV read");
        nrc_value *parts = fresh_values(c, 2);
        if (!parts) return 0;
        work finish{FINISH_KV, mrb_nil_value(), mrb_nil_value(), out, parts, nullptr, op};
        return push(c, finish) &&
               push(c, work{CONVERT, RARRAY_PTR(value)[2], mrb_nil_value(), &parts[1], nullptr, nullptr, 0}) &&
               push(c, work{CONVERT, RARRAY_PTR(value)[1], mrb_nil_value(), &parts[0], nullptr, nullptr, 0});
    }
    nrc_value *part = fresh_values(c, 1);
    if (!part) return 0;
    return push(c, work{FINISH_EXPR, mrb_nil_value(), mrb_nil_value(), out, part, name, 0}) &&
           push(c, work{CONVERT, value, mrb_nil_value(), part, nullptr, nullptr, 0});
}

int finish_kv(converter &c, const work &w) {
    auto *kv = alloc_array<nrc_kv_op>(c.ctx, 1);
    if (!kv) return 0;
    kv->location = c.location;
    kv->kind = w.op;
    if (!nrc::lower::value_name(c.ctx, c.node, &w.temp[0], &kv->table) ||
        !nrc::lower::kv_key(c.ctx, c.node, &w.temp[1], kv))
        return 0;
    w.out->shape = NRC_VALUE_SCALAR;
    w.out->scalar.kind = NRC_EXPR_KV;
    w.out->scalar.kv = kv;
    return 1;
}

bool integer_literal(const nrc_value &v) {
    return v.shape == NRC_VALUE_SCALAR && v.scalar.kind == NRC_EXPR_LITERAL &&
           v.scalar.literal.kind == NRC_LITERAL_INTEGER;
}

int finish_expr(converter &c, const work &w) {
    const nrc_value &v = *w.temp;
    nrc_expr &e = w.out->scalar;
    w.out->shape = NRC_VALUE_SCALAR;
    if (std::strcmp(w.name, "field") == 0 || std::strcmp(w.name, "capture") == 0) {
        e.kind = w.name[0] == 'f' ? NRC_EXPR_FIELD : NRC_EXPR_CAPTURE;
        return nrc::lower::value_name(c.ctx, c.node, &v, &e.name);
    }
    if (std::strcmp(w.name, "seconds") == 0 && v.shape == NRC_VALUE_SCALAR && v.scalar.kind == NRC_EXPR_FIELD) {
        auto *inner = alloc_array<nrc_expr>(c.ctx, 1);
        if (!inner) return 0;
        *inner = v.scalar;
        e.kind = NRC_EXPR_SECONDS;
        e.inner = inner;
        return 1;
    }
    if (std::strcmp(w.name, "payload") == 0 && v.shape == NRC_VALUE_ARRAY && v.array.count == 2) {
        if (!integer_literal(v.array.items[0]) || !integer_literal(v.array.items[1]))
            return fail(c, "invalid captured payload expression");
        e.kind = NRC_EXPR_PAYLOAD;
        e.payload.offset = v.array.items[0].scalar.literal.integer;
        e.payload.width = v.array.items[1].scalar.literal.integer;
        return 1;
    }
    return fail(c, "captured prelude expression %s is not a supported value", w.name);
}

struct pair_list {
    converter *c;
    mrb_value *items;  // key, value, key, value, ...
    size_t count, cap;
};

int collect_pair(mrb_state *, mrb_value key, mrb_value value, void *data) {
    auto *p = static_cast<pair_list *>(data);
    if (p->count >= p->cap) return 1;
    p->items[2 * p->count] = key;
    p->items[2 * p->count + 1] = value;
    ++p->count;
    return 0;
}

int hash(converter &c, mrb_value obj, nrc_value *out) {
    size_t size = static_cast<size_t>(mrb_hash_size(c.mrb, obj));
    out->shape = NRC_VALUE_HASH;
    if (size == 0) return 1;
    auto *items = alloc_array<mrb_value>(c.ctx, 2 * size);
    out->hash.pairs = items ? alloc_array<nrc_value_pair>(c.ctx, size) : nullptr;
    if (!out->hash.pairs) return 0;
    pair_list pairs{&c, items, 0, size};
    mrb_hash_foreach(c.mrb, mrb_hash_ptr(obj), collect_pair, &pairs);
    out->hash.count = pairs.count;
    for (size_t i = pairs.count; i-- > 0;) {
        work w{HASH_PAIR, items[2 * i], items[2 * i + 1], out, nullptr, nullptr, static_cast<uint32_t>(0)};
        w.temp = reinterpret_cast<nrc_value *>(&out->hash.pairs[i]);
        if (!push(c, w)) return 0;
    }
    return 1;
}

int hash_pair(converter &c, const work &w) {
    if (!mrb_string_p(w.value) && !mrb_symbol_p(w.value)) return fail(c, "hash keys must be strings or symbols");
    auto *pair = reinterpret_cast<nrc_value_pair *>(w.temp);
    pair->key = fresh_values(c, 1);
    pair->value = pair->key ? fresh_values(c, 1) : nullptr;
    if (!pair->value) return 0;
    return push(c, work{CONVERT, w.second, mrb_nil_value(), pair->value, nullptr, nullptr, 0}) &&
           push(c, work{CONVERT, w.value, mrb_nil_value(), pair->key, nullptr, nullptr, 0});
}

int convert_one(converter &c, mrb_value v, nrc_value *out) {
    out->location = c.location;
    if (mrb_string_p(v)) {
        char *text = nrc_read_copy(c.ctx, RSTRING_PTR(v), static_cast<size_t>(RSTRING_LEN(v)));
        if (!text) return 0;
        string_literal(out, text, static_cast<size_t>(RSTRING_LEN(v)));
        return 1;
    }
    if (mrb_symbol_p(v)) {
        mrb_int len = 0;
        const char *name = mrb_sym_name_len(c.mrb, mrb_symbol(v), &len);
        char *text = nrc_read_copy(c.ctx, name, static_cast<size_t>(len));
        if (!text) return 0;
        string_literal(out, text, static_cast<size_t>(len));
        return 1;
    }
    if (mrb_integer_p(v)) {
        char text[24];
        int n = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(mrb_integer(v)));
        out->shape = NRC_VALUE_SCALAR;
        out->scalar.kind = NRC_EXPR_LITERAL;
        out->scalar.literal.kind = NRC_LITERAL_INTEGER;
        out->scalar.literal.integer = mrb_integer(v);
        out->scalar.text = nrc_read_copy(c.ctx, text, static_cast<size_t>(n));
        return out->scalar.text != nullptr;
    }
    if (mrb_float_p(v)) {
        double d = mrb_float(v);
        if (!std::isfinite(d)) return fail(c, "non-finite numeric value");
        out->shape = NRC_VALUE_SCALAR;
        out->scalar.kind = NRC_EXPR_LITERAL;
        out->scalar.literal.kind = NRC_LITERAL_FLOAT;
        out->scalar.literal.number = d;
        return 1;
    }
    if (mrb_nil_p(v)) return nrc_read_forbidden(c.ctx, c.node, "nil");
    if (mrb_type(v) == MRB_TT_TRUE || mrb_type(v) == MRB_TT_FALSE) {
        out->shape = NRC_VALUE_SCALAR;
        out->scalar.kind = NRC_EXPR_LITERAL;
        out->scalar.literal.kind = NRC_LITERAL_BOOL;
        out->scalar.literal.boolean = mrb_type(v) == MRB_TT_TRUE;
        return 1;
    }
    if (mrb_immediate_p(v)) return fail(c, "captured %s is not a lowerable value", mrb_obj_classname(c.mrb, v));

    uintptr_t identity = reinterpret_cast<uintptr_t>(mrb_ptr(v));
    if (chain_contains(c, identity)) return fail(c, "captured value contains a cycle");
    if (!chain_add(c, identity) ||
        !push(c, work{UNCHAIN, v, mrb_nil_value(), nullptr, nullptr, nullptr, 0}))
        return 0;

    if (mrb_hash_p(v)) return hash(c, v, out);
    if (mrb_array_p(v)) {
        size_t count = static_cast<size_t>(RARRAY_LEN(v));
        out->shape = NRC_VALUE_ARRAY;
        out->array.count = count;
        if (count == 0) return 1;
        out->array.items = fresh_values(c, count);
        if (!out->array.items) return 0;
        for (size_t i = count; i-- > 0;) {
            // The element is read again when its turn comes, so an Array cannot be
            // indexed past its end even if its length were to change meanwhile.
            if (!push(c, work{CONVERT, RARRAY_PTR(v)[i], mrb_nil_value(), &out->array.items[i], nullptr,
                              nullptr, 0}))
                return 0;
        }
        return 1;
    }
    if (mrb_range_p(v)) {
        out->shape = NRC_VALUE_RANGE;
        out->range.exclude_end = mrb_range_excl_p(c.mrb, v) ? 1 : 0;
        nrc_value *ends = fresh_values(c, 2);
        if (!ends) return 0;
        out->range.begin = &ends[0];
        out->range.end = &ends[1];
        return push(c, work{CONVERT, mrb_range_end(c.mrb, v), mrb_nil_value(), &ends[1], nullptr, nullptr, 0}) &&
               push(c, work{CONVERT, mrb_range_beg(c.mrb, v), mrb_nil_value(), &ends[0], nullptr, nullptr, 0});
    }
    const char *cls = mrb_obj_classname(c.mrb, v);
    if (cls && std::strcmp(cls, "Nrc::KVRead") == 0) {
        nrc_value *table = fresh_values(c, 1);
        if (!table) return 0;
        out->shape = NRC_VALUE_KV_TABLE;
        return push(c, work{FINISH_EXPR, mrb_nil_value(), mrb_nil_value(), out, table, "kv_table", 0}) &&
               push(c, work{CONVERT, ivar(c, v, "@table"), mrb_nil_value(), table, nullptr, nullptr, 0});
    }
    if (cls && std::strcmp(cls, "Nrc::Duration") == 0) return duration(c, v, out);
    if (cls && std::strcmp(cls, "Nrc::Expr") == 0) return expression(c, v, out);
    return fail(c, "captured %s is not a lowerable value", cls ? cls : "object");
}

int convert(nrc_read_ctx *ctx, const mrb_ast_node *node, mrb_value root, nrc_value *out) {
    converter c{};
    c.ctx = ctx;
    c.node = node;
    c.location = nrc_read_pos(ctx, node);
    c.mrb = nrc_vm_state(ctx->lower->vm);
    if (!push(c, work{CONVERT, root, mrb_nil_value(), out, nullptr, nullptr, 0})) return 0;
    while (c.depth > 0) {
        work w = c.stack[--c.depth];
        int ok = 1;
        switch (w.kind) {
        case CONVERT: ok = convert_one(c, w.value, w.out); break;
        case UNCHAIN: chain_remove(c, reinterpret_cast<uintptr_t>(mrb_ptr(w.value))); break;
        case HASH_PAIR: ok = hash_pair(c, w); break;
        case FINISH_KV: ok = finish_kv(c, w); break;
        case FINISH_EXPR:
            if (std::strcmp(w.name, "kv_table") == 0)
                ok = nrc::lower::value_name(ctx, node, w.temp, &w.out->name);
            else
                ok = finish_expr(c, w);
            break;
        }
        if (!ok) return 0;
    }
    return 1;
}

bool constant_node(int kind) { return kind == NODE_CONST || kind == NODE_COLON2 || kind == NODE_COLON3; }

RClass *target_class(mrb_state *mrb, const RProc *p) {
    RClass *c = p ? MRB_PROC_TARGET_CLASS(p) : nullptr;
    return c ? c : mrb->object_class;
}

// The constant's interpreter value; 0 after a diagnostic.
int resolve(nrc_read_ctx *ctx, mrb_ast_node *node, mrb_value *out) {
    mrb_state *mrb = nrc_vm_state(ctx->lower->vm);
    int kind = syn::kind(node);
    if (!constant_node(kind)) return nrc_read_forbidden(ctx, node, "computed constant lookup");
    if (kind == NODE_COLON3) {
        mrb_sym name = syn::name_of(node);
        mrb_value object = mrb_obj_value(mrb->object_class);
        if (!mrb_const_defined(mrb, object, name))
            return nrc_read_error(ctx, node, "E_LOWER", "constant %s has no build-time value", mrb_sym_name(mrb, name));
        *out = mrb_const_get(mrb, object, name);
        return 1;
    }
    if (kind == NODE_COLON2) {
        mrb_sym name = syn::colon2_name(node);
        mrb_ast_node *scope_node = syn::colon2_scope(node);
        if (!constant_node(syn::kind(scope_node))) return nrc_read_forbidden(ctx, node, "computed constant lookup");
        mrb_value scope;
        if (!resolve(ctx, scope_node, &scope)) return 0;
        enum mrb_vtype t = mrb_type(scope);
        if ((t != MRB_TT_CLASS && t != MRB_TT_MODULE && t != MRB_TT_SCLASS) || !mrb_const_defined(mrb, scope, name))
            return nrc_read_error(ctx, node, "E_LOWER", "constant %s has no build-time value", mrb_sym_name(mrb, name));
        *out = mrb_const_get(mrb, scope, name);
        return 1;
    }
    mrb_sym name = syn::name_of(node);
    const RProc *proc = ctx->source.proc;
    for (const RProc *p = proc; p; p = p->upper) {
        mrb_value c = mrb_obj_value(target_class(mrb, p));
        if (mrb_const_defined_at(mrb, c, name)) {
            *out = mrb_const_get(mrb, c, name);
            return 1;
        }
    }
    mrb_value home = mrb_obj_value(target_class(mrb, proc));
    if (!mrb_const_defined(mrb, home, name))
        return nrc_read_error(ctx, node, "E_LOWER", "constant %s has no build-time value", mrb_sym_name(mrb, name));
    *out = mrb_const_get(mrb, home, name);
    return 1;
}

}  // namespace

namespace nrc::lower {

int read_local(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_value *out) {
    mrb_state *mrb = nrc_vm_state(ctx->lower->vm);
    mrb_sym name = syn::name_of(node);
    const RProc *p = ctx->source.proc;
    while (p && p->upper) {
        const RProc *u = p->upper;
        const mrb_irep *code = MRB_PROC_CFUNC_P(u) ? nullptr : u->body.irep;
        if (!code || !code->lv || code->nlocals < 2) {
            p = u;
            continue;
        }
        int slot = 0;
        for (int j = 0; j + 1 < code->nlocals; ++j) {
            if (code->lv[j] == name) {
                slot = j + 1;
                break;
            }
        }
        if (slot == 0) {
            p = u;
            continue;
        }
        if (MRB_PROC_ENV_P(p) && MRB_ENV_LEN(p->e.env) > slot)
            return convert(ctx, node, p->e.env->stack[slot], out);
        break;
    }
    return nrc_read_error(ctx, node, "E_LOWER", "local %s has no captured build-time value", mrb_sym_name(mrb, name));
}

int read_constant(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_value *out) {
    mrb_value value;
    return resolve(ctx, node, &value) && convert(ctx, node, value, out);
}

}  // namespace nrc::lower
