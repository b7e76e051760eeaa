// The calls a deferred block may make: flow fields, durations, KV reads, payload
// slices, captures, the policy-only receivers and the KV statements of packet steps.
#include <cstdio>
#include <cstring>

#include "frontend/lower.h"
#include "frontend/syntax_node.h"
#include "frontend/text_helpers.h"

namespace syn = nrc::syntax;
using nrc::lower::alloc_array;

namespace {

bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

bool no_arguments(const nrc_args &a) { return a.count == 0 && !a.keywords && !a.block; }

int arity(nrc_read_ctx *ctx, mrb_ast_node *call, const nrc_args &a, size_t n) {
    if (a.count == static_cast<int64_t>(n) && !a.keywords && !a.block) return 1;
    return nrc_read_error(ctx, call, "E_LOWER", "%s requires %zu argument%s", nrc::lower::call_method(ctx, call), n,
                          n == 1 ? "" : "s");
}

void scalar(nrc_value *out, uint32_t kind) {
    out->shape = NRC_VALUE_SCALAR;
    out->scalar.kind = kind;
}

int unsupported(nrc_read_ctx *ctx, mrb_ast_node *node, const char *what) {
    return nrc_read_error(ctx, node, "E577_unsupported_shape",
                          "%s requires policy compilation and cannot be compiled into an NVSG bundle", what);
}

char *field_path(nrc_read_ctx *ctx, const char *a, const char *b, const char *c) {
    size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
    auto *out = static_cast<char *>(nrc_read_alloc(ctx, la + lb + lc + 1, 1));
    if (!out) return nullptr;
    std::memcpy(out, a, la);
    std::memcpy(out + la, b, lb);
    std::memcpy(out + la + lb, c, lc);
    return out;
}

int duration(nrc_read_ctx *ctx, mrb_ast_node *call, mrb_ast_node *receiver, uint64_t multiplier, char unit,
             nrc_value *out) {
    int64_t n = 0;
    if (!nrc_read_integer(ctx, receiver, &n)) return 0;
    if (n < 0 || static_cast<uint64_t>(n) > UINT64_MAX / multiplier)
        return nrc_read_error(ctx, call, "E_LOWER", "duration is out of range");
    nrc_value number{};
    if (!nrc_read_value(ctx, receiver, &number)) return 0;
    const char *canonical = nrc_ir_number_text(ctx->lower->ir, &number.scalar, ctx->lower->diag);
    if (!canonical) return 0;
    bool digits = canonical[0] != '\0';
    for (const char *c = canonical; *c; ++c) digits = digits && *c >= '0' && *c <= '9';
    char buffer[32];
    int len = digits ? std::snprintf(buffer, sizeof buffer, "%.20s%c", canonical, unit)
                     : std::snprintf(buffer, sizeof buffer, "%lld%c", static_cast<long long>(n), unit);
    scalar(out, NRC_EXPR_DURATION);
    out->scalar.seconds = static_cast<uint64_t>(n) * multiplier;
    out->scalar.text = nrc_read_copy(ctx, buffer, static_cast<size_t>(len));
    return out->scalar.text != nullptr;
}

int kv_read(nrc_read_ctx *ctx, mrb_ast_node *call, const nrc_args &a, const nrc_value &table, uint32_t op,
            nrc_value *out) {
    mrb_ast_node *key_node = nullptr;
    if (!a.block && a.count == 1 && !a.keywords)
        key_node = a.positional[0];
    else if (!a.block && a.count == 0 && a.keywords)
        key_node = a.keywords;
    else
        return nrc_read_error(ctx, call, "E_LOWER", "KV read requires one key hash");
    nrc_value key{};
    if (!nrc_read_value(ctx, key_node, &key)) return 0;
    auto *kv = alloc_array<nrc_kv_op>(ctx, 1);
    if (!kv) return 0;
    kv->location = nrc_read_pos(ctx, call);
    kv->kind = op;
    kv->table = table.name;
    if (!nrc::lower::kv_key(ctx, key_node, &key, kv)) return 0;
    scalar(out, NRC_EXPR_KV);
    out->scalar.kv = kv;
    return 1;
}

int receiverless(nrc_read_ctx *ctx, mrb_ast_node *call, const char *m, const nrc_args &a, nrc_value *out) {
    bool policy = ctx->mode == NRC_MODE_POLICY;
    if (is(m, "kv")) {
        if (!arity(ctx, call, a, 1)) return 0;
        const char *name = nullptr;
        if (!nrc_read_string(ctx, a.positional[0], &name)) return 0;
        out->shape = NRC_VALUE_KV_TABLE;
        out->name = name;
        return 1;
    }
    if (is(m, "clear_sni")) {
        if (!arity(ctx, call, a, 0)) return 0;
        out->shape = NRC_VALUE_CLEAR_SNI;
        return 1;
    }
    if (is(m, "flow")) {
        if (!arity(ctx, call, a, 0)) return 0;
        out->shape = NRC_VALUE_FLOW;
        return 1;
    }
    if (is(m, "map")) {
        if (!policy) return unsupported(ctx, call, "map(...).has?");
        if (!arity(ctx, call, a, 1)) return 0;
        if (syn::kind(a.positional[0]) != NODE_SYM)
            return nrc_read_error(ctx, a.positional[0], "E_LOWER", "map names are symbols; write map :name");
        const char *name = nullptr;
        if (!nrc_read_string(ctx, a.positional[0], &name)) return 0;
        out->shape = NRC_VALUE_MAP;
        out->name = name;
        return 1;
    }
    if (is(m, "assigned_app_id")) {
        if (!arity(ctx, call, a, 0)) return 0;
        scalar(out, NRC_EXPR_WINNING_APP);
        return 1;
    }
    if (is(m, "capture")) {
        const char *name = nullptr;
        if (!arity(ctx, call, a, 1) || !nrc_read_string(ctx, a.positional[0], &name)) return 0;
        scalar(out, NRC_EXPR_CAPTURE);
        out->scalar.name = name;
        return 1;
    }
    if (is(m, "payload_at")) {
        int64_t offset = 0, length = 0;
        if (!arity(ctx, call, a, 2) || !nrc_read_integer(ctx, a.positional[0], &offset) ||
            !nrc_read_integer(ctx, a.positional[1], &length))
            return 0;
        scalar(out, NRC_EXPR_PAYLOAD);
        out->scalar.payload.offset = offset;
        out->scalar.payload.width = length;
        return 1;
    }
    if (is(m, "seconds")) {
        if (!arity(ctx, call, a, 1)) return 0;
        nrc_expr operand{};
        if (!nrc_read_operand(ctx, a.positional[0], &operand)) return 0;
        if (operand.kind != NRC_EXPR_FIELD)
            return nrc_read_error(ctx, call, "E522", "seconds() requires an unsigned integer field");
        auto *inner = alloc_array<nrc_expr>(ctx, 1);
        if (!inner) return 0;
        *inner = operand;
        scalar(out, NRC_EXPR_SECONDS);
        out->scalar.inner = inner;
        return 1;
    }
    if (is(m, "app_id"))
        return nrc_read_error(ctx, call, "E_LOWER", "app_id was renamed to assigned_app_id in norruby 1.2");
    if (is(m, "current_app_id"))
        return nrc_read_error(ctx, call, "E_LOWER", "current_app_id was replaced by flow.app_id in norruby 1.2");
    if (is(m, "classifier")) {
        if (a.count == 1 && !a.keywords && !a.block && syn::kind(a.positional[0]) == NODE_SYM) {
            mrb_int len = 0;
            const char *name =
                mrb_sym_name_len(nrc_vm_state(ctx->lower->vm), syn::name_of(a.positional[0]), &len);
            if (name && len > 0 && !std::memchr(name, '\0', static_cast<size_t>(len)))
                return nrc_read_error(ctx, call, "E_LOWER",
                                      "classifier(:%.*s) was replaced by flow.classifier.%.*s in norruby 1.2",
                                      static_cast<int>(len), name, static_cast<int>(len), name);
        }
        return nrc_read_error(ctx, call, "E_LOWER",
                              "classifier(...) was replaced by flow.classifier.<slot> in norruby 1.2");
    }
    if (no_arguments(a) && nrc::lower::field_known(ctx, m, true))
        return nrc_read_error(ctx, call, "E_LOWER",
                              "%s is not defined; flow fields are read through flow, write flow.%s", m, m);
    return nrc_read_forbidden(ctx, call, m);
}

}  // namespace

namespace nrc::lower {

int read_call(nrc_read_ctx *ctx, mrb_ast_node *call, nrc_value *out) {
    const char *m = call_method(ctx, call);
    nrc_args a{};
    if (!nrc_read_args(ctx, call, &a)) return 0;
    mrb_ast_node *receiver_node = syn::call_receiver(call);
    if (!receiver_node) return receiverless(ctx, call, m, a, out);

    nrc_value receiver{};
    if (!nrc_read_value(ctx, receiver_node, &receiver)) return 0;
    nrc_location location = out->location;
    bool policy = ctx->mode == NRC_MODE_POLICY;
    switch (receiver.shape) {
    case NRC_VALUE_KV_TABLE:
        if (is(m, "[]")) return kv_read(ctx, call, a, receiver, NRC_KV_GET, out);
        if (is(m, "has?")) return kv_read(ctx, call, a, receiver, NRC_KV_HAS, out);
        if (is(m, "count")) return kv_read(ctx, call, a, receiver, NRC_KV_COUNT, out);
        break;
    case NRC_VALUE_FLOW:
        if (!arity(ctx, call, a, 0)) return 0;
        if (is(m, "classifier")) {
            if (!policy) return unsupported(ctx, call, "flow.classifier");
            out->shape = NRC_VALUE_FLOW_CLASSIFIER;
            return 1;
        }
        if (!field_known(ctx, m, true)) return nrc_read_error(ctx, call, "E_LOWER", "unknown field flow.%s", m);
        scalar(out, NRC_EXPR_FIELD);
        out->scalar.name = nrc_read_copy(ctx, m, std::strlen(m));
        return out->scalar.name != nullptr;
    case NRC_VALUE_FLOW_CLASSIFIER:
        if (!arity(ctx, call, a, 0)) return 0;
        scalar(out, NRC_EXPR_FIELD);
        out->scalar.name = field_path(ctx, "classifier", ".", m);
        return out->scalar.name != nullptr;
    case NRC_VALUE_MAP:
        return nrc_read_error(ctx, call, "E_LOWER",
                              "map(:%s).%s is not a value; map(:%s).has?(flow.<field>) is a complete predicate",
                              receiver.name, m, receiver.name);
    default: break;
    }
    if (receiver.shape == NRC_VALUE_SCALAR && receiver.scalar.kind == NRC_EXPR_FIELD && no_arguments(a)) {
        const char *path = field_path(ctx, receiver.scalar.name, ".", m);
        if (!path) return 0;
        if (!policy && is(path, "app.vendor")) return unsupported(ctx, call, "flow.app.vendor");
        if (!field_known(ctx, path, true)) return nrc_read_error(ctx, call, "E_LOWER", "unknown field flow.%s", path);
        *out = nrc_value{};
        out->location = location;
        scalar(out, NRC_EXPR_FIELD);
        out->scalar.name = path;
        return 1;
    }
    if (receiver.shape == NRC_VALUE_SCALAR && receiver.scalar.kind == NRC_EXPR_LITERAL &&
        receiver.scalar.literal.kind == NRC_LITERAL_INTEGER && no_arguments(a)) {
        if (is(m, "seconds")) return duration(ctx, call, receiver_node, 1, 's', out);
        if (is(m, "minutes")) return duration(ctx, call, receiver_node, 60, 'm', out);
        if (is(m, "hours")) return duration(ctx, call, receiver_node, 3600, 'h', out);
    }
    return nrc_read_forbidden(ctx, call, m);
}

int kv_key(nrc_read_ctx *ctx, const mrb_ast_node *node, const nrc_value *key, nrc_kv_op *op) {
    if (!refuse_receiver(ctx, node, key)) return 0;
    if (key->shape != NRC_VALUE_HASH) return nrc_read_error(ctx, node, "E_LOWER", "KV key must be a hash");
    op->key_count = key->hash.count;
    if (key->hash.count == 0) return 1;
    op->keys = alloc_array<nrc_kv_key>(ctx, key->hash.count);
    if (!op->keys) return 0;
    for (uint64_t i = 0; i < key->hash.count; ++i) {
        const nrc_value *k = key->hash.pairs[i].key;
        const nrc_value *v = key->hash.pairs[i].value;
        if (!value_name(ctx, node, k, &op->keys[i].name) || !refuse_receiver(ctx, node, v)) return 0;
        if (v->shape != NRC_VALUE_SCALAR || v->scalar.kind == NRC_EXPR_KV)
            return nrc_read_error(ctx, node, "E_LOWER", "KV key requires a scalar operand");
        if (v->scalar.kind == NRC_EXPR_FIELD && !field_known(ctx, v->scalar.name, false))
            return nrc_read_error(ctx, node, "E_LOWER", "unknown field flow.%s", v->scalar.name);
        op->keys[i].expression = v->scalar;
    }
    return 1;
}

}  // namespace nrc::lower

extern "C" int nrc_read_kv_action(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_kv_op *out) {
    *out = nrc_kv_op{};
    if (!syn::is_call(node)) return nrc_read_forbidden(ctx, node, "KV action syntax");
    const char *m = nrc::lower::call_method(ctx, node);
    if (syn::call_receiver(node)) return nrc_read_forbidden(ctx, node, m);
    uint32_t op;
    if (is(m, "kv_set"))
        op = NRC_KV_SET;
    else if (is(m, "kv_set_if_absent"))
        op = NRC_KV_SET_IF_ABSENT;
    else if (is(m, "kv_delete"))
        op = NRC_KV_DELETE;
    else if (is(m, "kv_incr"))
        op = NRC_KV_INCR;
    else
        return nrc_read_forbidden(ctx, node, m);
    nrc_args a{};
    if (!nrc_read_args(ctx, node, &a)) return 0;
    if (a.count != 1 || a.block)
        return nrc_read_error(ctx, node, "E_LOWER", "%s requires a table and keyword operands", m);
    static const char *const set_names[] = {"key", "value", "ttl"};
    static const char *const incr_names[] = {"key", "by"};
    static const char *const delete_names[] = {"key"};
    bool set = op == NRC_KV_SET || op == NRC_KV_SET_IF_ABSENT;
    const char *const *names = set ? set_names : op == NRC_KV_INCR ? incr_names : delete_names;
    size_t name_count = set ? 3 : op == NRC_KV_INCR ? 2 : 1;
    mrb_ast_node *kw[3] = {};
    if (!nrc_read_keywords(ctx, &a, names, name_count, kw)) return 0;
    if (!kw[0] || (set && !kw[1])) {
        if (op == NRC_KV_INCR) return nrc_read_error(ctx, node, "E_LOWER", "kv_incr requires key");
        return nrc_read_error(ctx, node, "E_LOWER", "%s requires key%s", m, set ? " and value" : "");
    }
    out->location = nrc_read_pos(ctx, node);
    out->kind = op;
    if (!nrc_read_string(ctx, a.positional[0], &out->table)) return 0;
    nrc_value key{};
    if (!nrc_read_value(ctx, kw[0], &key) || !nrc::lower::kv_key(ctx, kw[0], &key, out)) return 0;
    if (op == NRC_KV_DELETE) return 1;
    out->value = alloc_array<nrc_expr>(ctx, 1);
    if (!out->value) return 0;
    if (op == NRC_KV_INCR) {
        if (kw[1]) return nrc_read_operand(ctx, kw[1], out->value);
        out->value->kind = NRC_EXPR_LITERAL;
        out->value->literal.kind = NRC_LITERAL_INTEGER;
        out->value->literal.integer = 1;
        out->value->text = "1";
        return 1;
    }
    if (!nrc_read_operand(ctx, kw[1], out->value)) return 0;
    if (!kw[2]) return 1;
    out->ttl = alloc_array<nrc_expr>(ctx, 1);
    return out->ttl && nrc_read_operand(ctx, kw[2], out->ttl);
}
