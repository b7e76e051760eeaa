// Sequence, probe step and matches blocks into packet steps and match records, and
// the walk over the collected declarations that lowers every deferred block.
#include <cstring>

#include "frontend/lower.h"
#include "frontend/syntax_node.h"

namespace syn = nrc::syntax;
using nrc::lower::alloc_array;

namespace {

// The most steps a compiled program holds; a repeat may not expand a sequence beyond it.
constexpr uint64_t kMaxExpandedSteps = 8;

bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// Appends one element, growing the array by doubling. Capacity follows from the
// count alone (at least 4, else the next power of two), so records keep only counts.
template <typename T>
int append(nrc_read_ctx *ctx, T **items, uint64_t *count, const T &item) {
    uint64_t n = *count;
    if (n == 0 || (n >= 4 && (n & (n - 1)) == 0)) {
        if (n > SIZE_MAX / sizeof(T) / 2) return nrc_read_error(ctx, nullptr, "E_INTERNAL", "out of memory");
        T *grown = alloc_array<T>(ctx, n == 0 ? 4 : static_cast<size_t>(2 * n));
        if (!grown) return 0;
        if (n) std::memcpy(grown, *items, static_cast<size_t>(n) * sizeof(T));
        *items = grown;
    }
    (*items)[n] = item;
    *count = n + 1;
    return 1;
}

int block_shape(nrc_read_ctx *ctx, mrb_ast_node *block) {
    if (syn::kind(block) != NODE_BLOCK && syn::kind(block) != NODE_LAMBDA)
        return nrc_read_forbidden(ctx, block, "computed block");
    if (syn::block_params(block)) return nrc_read_forbidden(ctx, block, "block parameters");
    if (syn::block_has_locals(nrc_vm_state(ctx->lower->vm), block))
        return nrc_read_forbidden(ctx, block, "block-local variables");
    return 1;
}

// Calls `each` with every statement of a body: the statements of a list, or the one
// statement it is. An empty body has none.
template <typename F>
int each_statement(mrb_ast_node *body, F each) {
    if (syn::kind(body) == NODE_BEGIN) {
        for (mrb_ast_node *l = syn::begin_list(body); l; l = l->cdr) {
            if (!each(l->car)) return 0;
        }
        return 1;
    }
    return body ? each(body) : 1;
}

int packet_args(nrc_read_ctx *ctx, mrb_ast_node *call, int64_t n, bool keywords, bool block, nrc_args *a) {
    if (!nrc_read_args(ctx, call, a)) return 0;
    if (syn::call_receiver(call) || a->count != n || (a->keywords && !keywords) || (a->block && !block))
        return nrc_read_error(ctx, call, "E_LOWER", "%s has invalid packet arguments",
                              nrc::lower::call_method(ctx, call));
    return 1;
}

int read_value_integer(nrc_read_ctx *ctx, mrb_ast_node *node, const nrc_value &v, int64_t *out) {
    return nrc::lower::value_integer(ctx, node, &v, out);
}

int length_range(nrc_read_ctx *ctx, mrb_ast_node *arg, nrc_length_range **out) {
    nrc_value v{};
    if (!nrc_read_value(ctx, arg, &v)) return 0;
    auto *r = alloc_array<nrc_length_range>(ctx, 1);
    if (!r) return 0;
    if (v.shape == NRC_VALUE_RANGE) {
        if (!read_value_integer(ctx, arg, *v.range.begin, &r->minimum) ||
            !read_value_integer(ctx, arg, *v.range.end, &r->maximum))
            return 0;
        if (v.range.exclude_end) {
            if (r->maximum == INT64_MIN)
                return nrc_read_error(ctx, arg, "E_LOWER", "exclusive range bound is out of range");
            --r->maximum;
        }
    } else {
        if (!read_value_integer(ctx, arg, v, &r->minimum)) return 0;
        r->maximum = r->minimum;
    }
    *out = r;
    return 1;
}

int capture(nrc_read_ctx *ctx, mrb_ast_node *call, const char *m, nrc_step *step) {
    nrc_args a{};
    if (!packet_args(ctx, call, 1, true, false, &a)) return 0;
    static const char *const names[] = {"at", "len"};
    mrb_ast_node *kw[2] = {};
    nrc_step_capture c{};
    if (!nrc_read_string(ctx, a.positional[0], &c.name) || !nrc_read_keywords(ctx, &a, names, 2, kw)) return 0;
    if (!kw[0] || !kw[1]) return nrc_read_error(ctx, call, "E_LOWER", "%s requires at and len", m);
    if (!nrc_read_integer(ctx, kw[0], &c.at) || !nrc_read_integer(ctx, kw[1], &c.len)) return 0;
    if (is(m, "capture")) return append(ctx, &step->captures, &step->capture_count, c);
    return append(ctx, &step->capture_equals, &step->capture_equal_count, c);
}

int byte_test(nrc_read_ctx *ctx, mrb_ast_node *call, const char *m, nrc_step *step, bool *known) {
    struct shape {
        const char *method, *name;
        int64_t args;
    };
    static const shape shapes[] = {
        {"bytes_at", "bytes_at", 2},     {"payload_equals", "equals_hex", 1},
        {"suffix_hex", "suffix_hex", 1}, {"byte_exact", "byte_exact", 2},
        {"byte_in", "byte_in", 2},       {"byte_range", "byte_range", 3},
        {"contains_ipv4_ascii", "contains_ipv4_ascii", 1},
    };
    const shape *s = nullptr;
    for (const shape &x : shapes) {
        if (is(x.method, m)) s = &x;
    }
    *known = s != nullptr;
    if (!s) return 0;
    nrc_args a{};
    if (!packet_args(ctx, call, s->args, false, false, &a)) return 0;
    nrc_step_test t{};
    t.location = nrc_read_pos(ctx, call);
    t.name = s->name;
    mrb_ast_node **p = a.positional;
    int ok;
    if (is(t.name, "bytes_at"))
        ok = nrc_read_integer(ctx, p[0], &t.offset) && nrc_read_string(ctx, p[1], &t.text);
    else if (is(t.name, "equals_hex") || is(t.name, "suffix_hex"))
        ok = nrc_read_string(ctx, p[0], &t.text);
    else if (is(t.name, "byte_exact"))
        ok = nrc_read_integer(ctx, p[0], &t.offset) && nrc_read_integer(ctx, p[1], &t.byte);
    else if (is(t.name, "byte_range"))
        ok = nrc_read_integer(ctx, p[0], &t.offset) && nrc_read_integer(ctx, p[1], &t.low) &&
             nrc_read_integer(ctx, p[2], &t.high);
    else if (is(t.name, "contains_ipv4_ascii"))
        ok = nrc_read_string(ctx, p[0], &t.ascii);
    else {
        nrc_value values{};
        ok = nrc_read_integer(ctx, p[0], &t.offset) && nrc_read_value(ctx, p[1], &values);
        if (ok && values.shape != NRC_VALUE_ARRAY)
            return nrc_read_error(ctx, p[1], "E_LOWER", "byte_in requires an integer array");
        if (ok && values.array.count) {
            t.byte_count = values.array.count;
            t.bytes = alloc_array<int64_t>(ctx, values.array.count);
            ok = t.bytes != nullptr;
            for (uint64_t i = 0; ok && i < values.array.count; ++i)
                ok = read_value_integer(ctx, p[1], values.array.items[i], &t.bytes[i]);
        }
    }
    return ok && append(ctx, &step->tests, &step->test_count, t);
}

int packet_statement(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_step *step) {
    if (!syn::is_call(node)) return nrc_read_forbidden(ctx, node, "Ruby control flow or expression");
    const char *m = nrc::lower::call_method(ctx, node);
    nrc_args a{};
    if (is(m, "packet_len") || is(m, "payload_len")) {
        if (!packet_args(ctx, node, 1, false, false, &a)) return 0;
        return length_range(ctx, a.positional[0], is(m, "packet_len") ? &step->packet_length : &step->payload_length);
    }
    if (is(m, "accept")) return packet_args(ctx, node, 0, false, false, &a);
    if (is(m, "confirm_with")) {
        return packet_args(ctx, node, 1, false, false, &a) && nrc_read_string(ctx, a.positional[0], &step->confirm_with);
    }
    if (is(m, "kv_set") || is(m, "kv_set_if_absent") || is(m, "kv_delete") || is(m, "kv_incr")) {
        nrc_kv_op op{};
        return nrc_read_kv_action(ctx, node, &op) && append(ctx, &step->kv_actions, &step->kv_action_count, op);
    }
    if (is(m, "capture") || is(m, "capture_equals")) return capture(ctx, node, m, step);
    bool known = false;
    int ok = byte_test(ctx, node, m, step, &known);
    return known ? ok : nrc_read_forbidden(ctx, node, m);
}

int sequence_body(nrc_read_ctx *ctx, mrb_ast_node *body, nrc_sequence *seq);

int repeat(nrc_read_ctx *ctx, mrb_ast_node *call, nrc_sequence *seq) {
    nrc_args a{};
    if (!nrc_read_args(ctx, call, &a)) return 0;
    if (syn::call_receiver(call) || a.count != 1 || a.keywords)
        return nrc_read_error(ctx, call, "E_LOWER", "repeat has invalid packet arguments");
    if (!a.block) return nrc_read_error(ctx, call, "E_LOWER", "repeat requires a block");
    if (!block_shape(ctx, a.block)) return 0;
    int64_t n = 0;
    if (!nrc_read_integer(ctx, a.positional[0], &n)) return 0;
    nrc_sequence body{};
    if (!sequence_body(ctx, syn::block_body(a.block), &body)) return 0;
    if (n < 1 || body.count == 0) return 1;
    uint64_t k = body.count, old = seq->count;
    if (old > kMaxExpandedSteps || static_cast<uint64_t>(n) > (kMaxExpandedSteps - old) / k)
        return nrc_read_error(ctx, call, "E_INTERNAL", "expanded sequence is too large");
    for (int64_t i = 0; i < n; ++i) {
        for (uint64_t j = 0; j < k; ++j) {
            if (!append(ctx, &seq->steps, &seq->count, body.steps[j])) return 0;
        }
    }
    return 1;
}

int sequence_statement(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_sequence *seq) {
    if (!syn::is_call(node)) return nrc_read_forbidden(ctx, node, "Ruby control flow or expression");
    const char *m = nrc::lower::call_method(ctx, node);
    nrc_args a{};
    if (is(m, "accept")) return packet_args(ctx, node, 0, false, false, &a);
    if (is(m, "client_packet") || is(m, "server_packet") || is(m, "server_payload")) {
        if (!packet_args(ctx, node, 0, false, true, &a)) return 0;
        if (!a.block) return nrc_read_error(ctx, node, "E_LOWER", "%s requires a block", m);
        if (!block_shape(ctx, a.block)) return 0;
        nrc_step step{};
        step.location = nrc_read_pos(ctx, node);
        step.direction = is(m, "client_packet") ? "client" : "server";
        if (!each_statement(syn::block_body(a.block), [&](mrb_ast_node *s) { return packet_statement(ctx, s, &step); }))
            return 0;
        return append(ctx, &seq->steps, &seq->count, step);
    }
    if (is(m, "confirm_with") || is(m, "kv_set") || is(m, "kv_set_if_absent") || is(m, "kv_delete") ||
        is(m, "kv_incr")) {
        if (seq->count == 0) return nrc_read_error(ctx, node, "E_LOWER", "%s requires a preceding packet step", m);
        return packet_statement(ctx, node, &seq->steps[seq->count - 1]);
    }
    if (is(m, "repeat")) return repeat(ctx, node, seq);
    return nrc_read_forbidden(ctx, node, m);
}

int sequence_body(nrc_read_ctx *ctx, mrb_ast_node *body, nrc_sequence *seq) {
    return each_statement(body, [&](mrb_ast_node *s) { return sequence_statement(ctx, s, seq); });
}

struct block_step {
    nrc_lower *lower;
    const nrc_block_ref *block;
    const char *construct;
    nrc_sequence *sequence;
    size_t *match_count;
    nrc_match **matches;
};

int open_block(nrc_read_ctx *ctx, const block_step *s) {
    ctx->lower = s->lower;
    ctx->mode = NRC_MODE_SIGNATURE;
    ctx->construct = s->construct;
    return nrc_read_open(ctx, s->block) && block_shape(ctx, ctx->source.node);
}

int read_sequence(void *data) {
    auto *s = static_cast<block_step *>(data);
    nrc_read_ctx ctx{};
    return open_block(&ctx, s) && sequence_body(&ctx, syn::block_body(ctx.source.node), s->sequence);
}

int match_statement(nrc_read_ctx *ctx, mrb_ast_node *node, size_t *count, nrc_match **list) {
    if (!syn::is_call(node)) return nrc_read_forbidden(ctx, node, "Ruby control flow or expression");
    const char *m = nrc::lower::call_method(ctx, node);
    nrc_args a{};
    if (!nrc_read_args(ctx, node, &a)) return 0;
    if (a.count != 1 || a.keywords || a.block)
        return nrc_read_error(ctx, node, "E_LOWER", "match requires one string argument");
    nrc_match match{};
    match.location = nrc_read_pos(ctx, node);
    if (mrb_ast_node *receiver = syn::call_receiver(node)) {
        nrc_expr field{};
        if (!nrc_read_operand(ctx, receiver, &field)) return 0;
        if (field.kind != NRC_EXPR_FIELD) return nrc_read_error(ctx, node, "E_LOWER", "match requires a field");
        match.field = field.name;
        match.op = is(m, "end_with?") ? "suffix" : is(m, "start_with?") ? "prefix" : is(m, "include?") ? "contains" : nullptr;
        if (!match.op) return nrc_read_forbidden(ctx, node, m);
    } else if (is(m, "payload_equals")) {
        match.field = "payload";
        match.op = "payload_equals";
    } else {
        return nrc_read_forbidden(ctx, node, m);
    }
    if (!nrc_read_string(ctx, a.positional[0], &match.text)) return 0;
    uint64_t n = *count;
    if (!append(ctx, list, &n, match)) return 0;
    *count = static_cast<size_t>(n);
    return 1;
}

int read_matches(void *data) {
    auto *s = static_cast<block_step *>(data);
    nrc_read_ctx ctx{};
    if (!open_block(&ctx, s)) return 0;
    return each_statement(syn::block_body(ctx.source.node),
                          [&](mrb_ast_node *st) { return match_statement(&ctx, st, s->match_count, s->matches); });
}

int lower_sequence(nrc_lower *lower, const nrc_block_ref *block, const char *construct, nrc_sequence *out) {
    *out = nrc_sequence{};
    if (!block || block->present != 1) return 1;
    block_step s{lower, block, construct, out, nullptr, nullptr};
    return nrc_read_protected(lower, read_sequence, &s);
}

int lower_probe_step(nrc_lower *lower, const nrc_block_ref *block, nrc_step **out) {
    *out = nullptr;
    if (!block || block->present != 1) return 1;
    nrc_sequence seq{};
    if (!lower_sequence(lower, block, "step", &seq)) return 0;
    if (seq.count != 1) {
        if (!nrc_diag_has_error(lower->diag))
            nrc_diag_set(lower->diag, block->location.file, block->location.line, block->location.column, "E_LOWER",
                         "probe step requires exactly one packet step");
        return 0;
    }
    *out = &seq.steps[0];
    return 1;
}

}  // namespace

extern "C" {

int nrc_lower_sequence(nrc_lower *lower, const nrc_block_ref *block, nrc_sequence *out) {
    return lower_sequence(lower, block, "sequence", out);
}

int nrc_lower_step(nrc_lower *lower, const nrc_block_ref *block, nrc_step **out) {
    return lower_probe_step(lower, block, out);
}

int nrc_lower_matches(nrc_lower *lower, const nrc_block_ref *block, size_t *count, nrc_match **out) {
    *count = 0;
    *out = nullptr;
    if (!block || block->present != 1) return 1;
    block_step s{lower, block, "matches", nullptr, count, out};
    return nrc_read_protected(lower, read_matches, &s);
}

int nrc_lower_ir(nrc_lower *lower) {
    for (nrc_decl *d = lower->ir->first; d; d = d->next) {
        int ok = 1;
        switch (d->kind) {
        case NRC_DECL_PROBE: ok = lower_probe_step(lower, &d->probe.step, &d->probe.lowered_step); break;
        case NRC_DECL_SIGNATURE:
            ok = nrc_lower_where(lower, &d->signature.where, &d->signature.lowered_where) &&
                 nrc_lower_sequence(lower, &d->signature.sequence, &d->signature.lowered_sequence) &&
                 nrc_lower_matches(lower, &d->signature.matches, &d->signature.lowered_match_count,
                                   &d->signature.lowered_matches);
            break;
        case NRC_DECL_EFFECT: ok = nrc_lower_where(lower, &d->effect.where, &d->effect.lowered_where); break;
        case NRC_DECL_RELABEL: ok = nrc_lower_where(lower, &d->relabel.where, &d->relabel.lowered_where); break;
        default: break;
        }
        if (!ok) return 0;
    }
    return 1;
}

}  // extern "C"
