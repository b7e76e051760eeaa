// Reading the syntax nodes of a deferred block into plain values. Runs inside a
// protected step: interpreter calls may raise, so nothing here owns an object with a
// destructor.
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <mruby.h>
#include <mruby/error.h>

#include "frontend/lower.h"
#include "frontend/mruby_compat.h"
#include "frontend/syntax_node.h"

namespace syn = nrc::syntax;
using nrc::lower::alloc_array;
using nrc::lower::string_literal;

namespace {

const char *syntax_name(int kind) {
    switch (kind) {
    case NODE_IF: return "if/unless";
    case NODE_WHILE: return "while";
    case NODE_UNTIL: return "until";
    case NODE_FOR: return "for";
    case NODE_MASGN:
    case NODE_ASGN:
    case NODE_OP_ASGN: return "assignment";
    case NODE_RETURN: return "return";
    case NODE_GVAR: return "global variable";
    case NODE_IVAR: return "instance variable";
    case NODE_REGX:
    case NODE_DREGX:
    case NODE_DREGX_ONCE: return "regexp";
    case NODE_SPLAT: return "splat";
    case NODE_DEF:
    case NODE_SDEF: return "method definition";
    case NODE_NIL: return "nil";
    case NODE_DSYM: return "interpolated symbol";
    default: return "Ruby syntax";
    }
}

nrc_value *new_value(nrc_read_ctx *ctx) { return alloc_array<nrc_value>(ctx, 1); }

// Decimal digits convert to int64 when they fit; the text is kept either way.
int integer_literal(nrc_read_ctx *ctx, const mrb_ast_node *node, nrc_value *out) {
    const char *digits = syn::int_digits(node);
    int base = syn::int_base(node);
    out->shape = NRC_VALUE_SCALAR;
    out->scalar.kind = NRC_EXPR_LITERAL;
    out->scalar.literal.kind = NRC_LITERAL_INTEGER;
    if (base == 10) {
        out->scalar.text = nrc_read_copy(ctx, digits, std::strlen(digits));
        if (!out->scalar.text) return 0;
        errno = 0;
        char *end = nullptr;
        long long v = std::strtoll(digits, &end, 10);
        out->scalar.literal.integer = (errno == 0 && end && *end == '\0' && end != digits) ? v : 0;
        return 1;
    }
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(digits, &end, base);
    if (errno != 0 || !end || *end != '\0' || end == digits || digits[0] == '-' || digits[0] == '+')
        return nrc_read_error(ctx, node, "E_LOWER", "integer literal is out of range");
    char text[24];
    int n = std::snprintf(text, sizeof text, "%llu", v);
    out->scalar.text = nrc_read_copy(ctx, text, static_cast<size_t>(n));
    if (!out->scalar.text) return 0;
    out->scalar.literal.integer = static_cast<int64_t>(v);
    return 1;
}

int float_literal(nrc_read_ctx *ctx, const mrb_ast_node *node, nrc_value *out) {
    const char *text = syn::float_text(node);
    out->shape = NRC_VALUE_SCALAR;
    out->scalar.kind = NRC_EXPR_LITERAL;
    out->scalar.literal.kind = NRC_LITERAL_FLOAT;
    out->scalar.text = nrc_read_copy(ctx, text, std::strlen(text));
    if (!out->scalar.text) return 0;
    out->scalar.literal.number = mrb_float_read(text, nullptr);
    return 1;
}

bool has_number_text(const nrc_value &v) {
    return v.shape == NRC_VALUE_SCALAR && v.scalar.kind == NRC_EXPR_LITERAL && v.scalar.text &&
           (v.scalar.literal.kind == NRC_LITERAL_INTEGER || v.scalar.literal.kind == NRC_LITERAL_FLOAT);
}

int negate(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_value *out) {
    if (!nrc_read_value(ctx, syn::operand(node), out)) return 0;
    if (!has_number_text(*out)) return nrc_read_forbidden(ctx, node, "numeric negation of non-literal");
    const char *old = out->scalar.text;
    size_t len = std::strlen(old);
    char *text;
    if (old[0] == '-') {
        text = nrc_read_copy(ctx, old + 1, len - 1);
    } else {
        text = static_cast<char *>(nrc_read_alloc(ctx, len + 2, 1));
        if (text) {
            text[0] = '-';
            std::memcpy(text + 1, old, len + 1);
        }
    }
    if (!text) return 0;
    out->scalar.text = text;
    if (out->scalar.literal.kind == NRC_LITERAL_INTEGER) {
        errno = 0;
        char *end = nullptr;
        long long v = std::strtoll(text, &end, 10);
        out->scalar.literal.integer = (errno == 0 && end && *end == '\0') ? v : 0;
    } else
        out->scalar.literal.number = -out->scalar.literal.number;
    return 1;
}

// Concatenates the literal pieces of a list; an interpolated piece is refused.
int concat_pieces(nrc_read_ctx *ctx, mrb_ast_node *node, mrb_ast_node *first, mrb_ast_node *stop,
                  const char **out, size_t *out_len) {
    size_t total = 0;
    for (mrb_ast_node *l = first; l != stop; l = l->cdr) {
        if (syn::kind(l->car) != NODE_STR) return nrc_read_forbidden(ctx, node, "string interpolation");
        total += syn::str_length(l->car);
    }
    char *text = static_cast<char *>(nrc_read_alloc(ctx, total + 1, 1));
    if (!text) return 0;
    size_t at = 0;
    for (mrb_ast_node *l = first; l != stop; l = l->cdr) {
        std::memcpy(text + at, syn::str_bytes(l->car), syn::str_length(l->car));
        at += syn::str_length(l->car);
    }
    *out = text;
    *out_len = total;
    return 1;
}

int words(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_value *out) {
    // Pieces between separators form one word; empty words are skipped.
    uint64_t count = 0;
    for (mrb_ast_node *l = syn::list_of(node); l;) {
        mrb_ast_node *start = l;
        size_t length = 0;
        for (; l && syn::kind(l->car) != NODE_LITERAL_DELIM; l = l->cdr) {
            if (syn::kind(l->car) != NODE_STR) return nrc_read_forbidden(ctx, node, "string interpolation");
            length += syn::str_length(l->car);
        }
        if (l != start && length > 0) ++count;
        if (l) l = l->cdr;
    }
    out->shape = NRC_VALUE_ARRAY;
    out->array.count = count;
    if (count == 0) return 1;
    out->array.items = alloc_array<nrc_value>(ctx, count);
    if (!out->array.items) return 0;
    uint64_t i = 0;
    for (mrb_ast_node *l = syn::list_of(node); l;) {
        mrb_ast_node *start = l;
        while (l && syn::kind(l->car) != NODE_LITERAL_DELIM) l = l->cdr;
        const char *text = nullptr;
        size_t length = 0;
        if (!concat_pieces(ctx, node, start, l, &text, &length)) return 0;
        if (length > 0) {
            nrc_value *w = &out->array.items[i++];
            w->location = out->location;
            string_literal(w, text, length);
        }
        if (l) l = l->cdr;
    }
    return 1;
}

int array(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_value *out) {
    uint64_t count = 0;
    for (mrb_ast_node *l = syn::list_of(node); l; l = l->cdr) ++count;
    out->shape = NRC_VALUE_ARRAY;
    out->array.count = count;
    if (count == 0) return 1;
    out->array.items = alloc_array<nrc_value>(ctx, count);
    if (!out->array.items) return 0;
    uint64_t i = 0;
    for (mrb_ast_node *l = syn::list_of(node); l; l = l->cdr) {
        if (!nrc_read_value(ctx, l->car, &out->array.items[i++])) return 0;
    }
    return 1;
}

int hash(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_value *out) {
    uint64_t count = 0;
    for (mrb_ast_node *l = syn::list_of(node); l; l = l->cdr) ++count;
    out->shape = NRC_VALUE_HASH;
    out->hash.count = count;
    if (count == 0) return 1;
    out->hash.pairs = alloc_array<nrc_value_pair>(ctx, count);
    if (!out->hash.pairs) return 0;
    uint64_t i = 0;
    for (mrb_ast_node *l = syn::list_of(node); l; l = l->cdr, ++i) {
        mrb_ast_node *pair = l->car;
        if (syn::pair_is_expansion(pair)) return nrc_read_forbidden(ctx, node, "hash expansion");
        nrc_value *k = new_value(ctx);
        nrc_value *v = k ? new_value(ctx) : nullptr;
        if (!v) return 0;
        out->hash.pairs[i] = nrc_value_pair{k, v};
        if (!nrc_read_value(ctx, pair->car, k) || !nrc_read_value(ctx, pair->cdr, v)) return 0;
    }
    return 1;
}

int range(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_value *out) {
    out->shape = NRC_VALUE_RANGE;
    out->range.begin = new_value(ctx);
    out->range.end = out->range.begin ? new_value(ctx) : nullptr;
    if (!out->range.end) return 0;
    out->range.exclude_end = syn::kind(node) == NODE_DOT3;
    return nrc_read_value(ctx, syn::pair_left(node), out->range.begin) &&
           nrc_read_value(ctx, syn::pair_right(node), out->range.end);
}

struct protect_call {
    int (*step)(void *);
    void *data;
    int result;
};

mrb_value protect_action(mrb_state *, void *ud) {
    auto *c = static_cast<protect_call *>(ud);
    c->result = c->step(c->data);
    return mrb_nil_value();
}

}  // namespace

namespace nrc::lower {

int refuse_receiver(nrc_read_ctx *ctx, const mrb_ast_node *node, const nrc_value *value) {
    switch (value->shape) {
    case NRC_VALUE_FLOW:
        return nrc_read_error(ctx, node, "E_LOWER", "flow is a receiver; write flow.<field>");
    case NRC_VALUE_FLOW_CLASSIFIER:
        return nrc_read_error(ctx, node, "E_LOWER", "flow.classifier is a receiver; write flow.classifier.<slot>");
    case NRC_VALUE_MAP:
        return nrc_read_error(ctx, node, "E_LOWER", "map(:%s) is a receiver; read map(:%s).has?(flow.<field>)",
                              value->name, value->name);
    default:
        return 1;
    }
}

int value_name(nrc_read_ctx *ctx, const mrb_ast_node *node, const nrc_value *value, const char **out) {
    if (!refuse_receiver(ctx, node, value)) return 0;
    if (value->shape != NRC_VALUE_SCALAR || value->scalar.kind != NRC_EXPR_LITERAL ||
        value->scalar.literal.kind != NRC_LITERAL_STRING)
        return nrc_read_error(ctx, node, "E_LOWER", "expected string or symbol");
    const auto &s = value->scalar.literal.string;
    if (std::memchr(s.bytes, '\0', s.length)) return nrc_read_error(ctx, node, "E_LOWER", "name cannot contain NUL");
    *out = s.bytes;
    return 1;
}

int value_integer(nrc_read_ctx *ctx, const mrb_ast_node *node, const nrc_value *value, int64_t *out) {
    if (value->shape != NRC_VALUE_SCALAR || value->scalar.kind != NRC_EXPR_LITERAL ||
        value->scalar.literal.kind != NRC_LITERAL_INTEGER || !value->scalar.text)
        return nrc_read_error(ctx, node, "E_LOWER", "expected integer");
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(value->scalar.text, &end, 10);
    if (errno != 0 || !end || *end != '\0' || end == value->scalar.text)
        return nrc_read_error(ctx, node, "E_LOWER", "integer is out of range");
    *out = v;
    return 1;
}

bool field_known(const nrc_read_ctx *ctx, const char *name, bool prefix) {
    size_t len = std::strlen(name);
    for (size_t i = 0; i < ctx->lower->field_count; ++i) {
        const char *f = ctx->lower->fields[i];
        if (std::strcmp(f, name) == 0) return true;
        if (prefix && std::strncmp(f, name, len) == 0 && f[len] == '.') return true;
    }
    return false;
}

// A copy: the interpreter renders short symbol names into one shared buffer.
const char *call_method(nrc_read_ctx *ctx, const mrb_ast_node *call) {
    mrb_int len = 0;
    const char *name = mrb_sym_name_len(nrc_vm_state(ctx->lower->vm), syn::call_method(call), &len);
    if (!name) return "";
    const char *copy = nrc_read_copy(ctx, name, static_cast<size_t>(len));
    return copy ? copy : "";
}

}  // namespace nrc::lower

extern "C" {

int nrc_read_kind(const mrb_ast_node *node) { return syn::kind(node); }

nrc_location nrc_read_pos(const nrc_read_ctx *ctx, const mrb_ast_node *node) {
    nrc_location loc{ctx->source.file, node ? node->lineno : ctx->source.line, ctx->source.column};
    if (loc.line == 0) loc.line = 1;
    if (loc.column == 0) loc.column = 1;
    return loc;
}

int nrc_read_error(nrc_read_ctx *ctx, const mrb_ast_node *node, const char *code, const char *format, ...) {
    nrc_diag *diag = ctx->lower->diag;
    if (nrc_diag_has_error(diag)) return 0;
    nrc_location loc = nrc_read_pos(ctx, node);
    va_list ap;
    va_start(ap, format);
    char *message = nullptr;
    int n = vasprintf(&message, format, ap);
    va_end(ap);
    if (n < 0 || !message)
        nrc_diag_set(diag, loc.file, loc.line, loc.column, "E_INTERNAL", "out of memory");
    else
        nrc_diag_set_n(diag, loc.file, loc.line, loc.column, code, message, static_cast<size_t>(n));
    std::free(n < 0 ? nullptr : message);
    return 0;
}

int nrc_read_forbidden(nrc_read_ctx *ctx, const mrb_ast_node *node, const char *text) {
    return nrc_read_error(ctx, node, "E_LOWER", "%s is not allowed in %s", text, ctx->construct);
}

void *nrc_read_alloc(nrc_read_ctx *ctx, size_t count, size_t size) {
    if (count == 0) return nullptr;
    void *p = nrc_ir_alloc(ctx->lower->ir, count, size);
    if (!p) nrc_read_error(ctx, nullptr, "E_INTERNAL", "out of memory");
    return p;
}

char *nrc_read_copy(nrc_read_ctx *ctx, const char *bytes, size_t length) {
    if (length == SIZE_MAX) {
        nrc_read_error(ctx, nullptr, "E_INTERNAL", "out of memory");
        return nullptr;
    }
    auto *out = static_cast<char *>(nrc_read_alloc(ctx, length + 1, 1));
    if (out && length) std::memcpy(out, bytes, length);
    return out;
}

int nrc_read_open(nrc_read_ctx *ctx, const nrc_block_ref *block) {
    if (!nrc_blocks_find(ctx->lower->blocks, block, &ctx->source, ctx->lower->diag)) return 0;
    const char *file = ctx->source.file ? ctx->source.file : "<input>";
    char *copy = nrc_read_copy(ctx, file, std::strlen(file));
    if (!copy) return 0;
    ctx->source.file = copy;
    return 1;
}

int nrc_read_protected(nrc_lower *lower, int (*step)(void *), void *data) {
    mrb_state *mrb = nrc_vm_state(lower->vm);
    protect_call call{step, data, 0};
    int ai = mrb_gc_arena_save(mrb);
    mrb_bool failed = FALSE;
    mrb_protect_error(mrb, protect_action, &call, &failed);
    if (failed || mrb->exc) {
        nrc::mrb::clear_error(mrb);
        mrb_gc_arena_restore(mrb, ai);
        if (!nrc_diag_has_error(lower->diag))
            nrc_diag_set(lower->diag, "<lowering>", 1, 1, "E_INTERNAL", "cannot inspect captured Ruby value");
        return 0;
    }
    mrb_gc_arena_restore(mrb, ai);
    return call.result;
}

int nrc_read_args(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_args *out) {
    *out = nrc_args{};
    if (!node) return nrc_read_forbidden(ctx, node, "Ruby syntax");
    if (!syn::is_call(node)) return nrc_read_forbidden(ctx, node, syntax_name(syn::kind(node)));
    if (syn::kind(node) == NODE_SCALL) return nrc_read_forbidden(ctx, node, "safe navigation");
    mrb_ast_node *args = syn::call_args(node);
    if (!args) return 1;
    int64_t count = 0;
    for (mrb_ast_node *l = args->car; l; l = l->cdr) ++count;
    if (count > 0) {
        out->positional = alloc_array<mrb_ast_node *>(ctx, static_cast<size_t>(count));
        if (!out->positional) return 0;
        bool splat_ok = std::strcmp(nrc::lower::call_method(ctx, node), "domain?") == 0;
        int64_t i = 0;
        for (mrb_ast_node *l = args->car; l; l = l->cdr) {
            if (syn::kind(l->car) == NODE_SPLAT && !splat_ok) return nrc_read_forbidden(ctx, l->car, "splat");
            out->positional[i++] = l->car;
        }
    }
    out->count = count;
    if (args->cdr) {
        mrb_ast_node *kw = args->cdr->car;
        if (kw) {
            out->keywords = alloc_array<mrb_ast_node>(ctx, 1);
            if (!out->keywords) return 0;
            out->keywords->car = reinterpret_cast<mrb_ast_node *>(static_cast<intptr_t>(
                syn::kind(kw) == NODE_KW_HASH ? NODE_HASH : syn::kind(kw)));
            out->keywords->cdr = kw->cdr;
            out->keywords->lineno = node->lineno;
        }
        out->block = args->cdr->cdr;
    }
    return 1;
}

int nrc_read_keywords(nrc_read_ctx *ctx, const nrc_args *args, const char *const *names, size_t count,
                      mrb_ast_node **out) {
    for (size_t i = 0; i < count; ++i) out[i] = nullptr;
    mrb_ast_node *kw = args->keywords;
    if (!kw) return 1;
    if (syn::kind(kw) != NODE_HASH) return nrc_read_forbidden(ctx, kw, "keyword expansion");
    for (mrb_ast_node *l = syn::list_of(kw); l; l = l->cdr) {
        mrb_ast_node *pair = l->car;
        if (syn::pair_is_expansion(pair)) return nrc_read_forbidden(ctx, kw, "keyword expansion");
        nrc_value key{};
        const char *name = nullptr;
        if (!nrc_read_value(ctx, pair->car, &key) || !nrc::lower::value_name(ctx, pair->car, &key, &name))
            return 0;
        size_t at = count;
        for (size_t i = 0; i < count; ++i) {
            if (std::strcmp(names[i], name) == 0) at = i;
        }
        if (at == count)
            return nrc_read_error(ctx, pair->car, "E_LOWER", "unknown keyword %s in %s", name, ctx->construct);
        if (out[at]) return nrc_read_error(ctx, pair->car, "E_LOWER", "duplicate keyword %s", name);
        out[at] = pair->cdr;
    }
    return 1;
}

int nrc_read_value(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_value *out) {
    *out = nrc_value{};
    out->location = nrc_read_pos(ctx, node);
    mrb_state *mrb = nrc_vm_state(ctx->lower->vm);
    switch (syn::kind(node)) {
    case syn::kNone: return nrc_read_forbidden(ctx, node, "Ruby syntax");
    case NODE_BEGIN: {
        mrb_ast_node *inner = syn::unwrap(node);
        if (inner == node || !inner) return nrc_read_forbidden(ctx, node, "Ruby syntax");
        return nrc_read_value(ctx, inner, out);
    }
    case NODE_INT: return integer_literal(ctx, node, out);
    case NODE_FLOAT: return float_literal(ctx, node, out);
    case NODE_NEGATE: return negate(ctx, node, out);
    case NODE_SYM: {
        mrb_int len = 0;
        const char *name = mrb_sym_name_len(mrb, syn::name_of(node), &len);
        char *text = nrc_read_copy(ctx, name, static_cast<size_t>(len));
        if (!text) return 0;
        string_literal(out, text, static_cast<size_t>(len));
        return 1;
    }
    case NODE_STR: {
        char *text = nrc_read_copy(ctx, syn::str_bytes(node), syn::str_length(node));
        if (!text) return 0;
        string_literal(out, text, syn::str_length(node));
        return 1;
    }
    case NODE_DSTR: {
        const char *text = nullptr;
        size_t length = 0;
        if (!concat_pieces(ctx, node, syn::list_of(node), nullptr, &text, &length)) return 0;
        string_literal(out, text, length);
        return 1;
    }
    case NODE_WORDS:
    case NODE_SYMBOLS: return words(ctx, node, out);
    case NODE_TRUE:
    case NODE_FALSE:
        out->shape = NRC_VALUE_SCALAR;
        out->scalar.kind = NRC_EXPR_LITERAL;
        out->scalar.literal.kind = NRC_LITERAL_BOOL;
        out->scalar.literal.boolean = syn::kind(node) == NODE_TRUE;
        return 1;
    case NODE_ARRAY: return array(ctx, node, out);
    case NODE_ZARRAY: out->shape = NRC_VALUE_ARRAY; return 1;
    case NODE_HASH: return hash(ctx, node, out);
    case NODE_DOT2:
    case NODE_DOT3: return range(ctx, node, out);
    case NODE_LVAR: return nrc::lower::read_local(ctx, node, out);
    case NODE_CONST:
    case NODE_COLON2:
    case NODE_COLON3: return nrc::lower::read_constant(ctx, node, out);
    case NODE_CALL:
    case NODE_FCALL:
    case NODE_SCALL: return nrc::lower::read_call(ctx, node, out);
    default: return nrc_read_forbidden(ctx, node, syntax_name(syn::kind(node)));
    }
}

int nrc_read_string(nrc_read_ctx *ctx, mrb_ast_node *node, const char **out) {
    nrc_value v{};
    return nrc_read_value(ctx, node, &v) && nrc::lower::value_name(ctx, node, &v, out);
}

int nrc_read_integer(nrc_read_ctx *ctx, mrb_ast_node *node, int64_t *out) {
    nrc_value v{};
    return nrc_read_value(ctx, node, &v) && nrc::lower::value_integer(ctx, node, &v, out);
}

int nrc_read_operand(nrc_read_ctx *ctx, mrb_ast_node *node, nrc_expr *out) {
    nrc_value v{};
    if (!nrc_read_value(ctx, node, &v) || !nrc::lower::refuse_receiver(ctx, node, &v)) return 0;
    if (v.shape != NRC_VALUE_SCALAR) return nrc_read_error(ctx, node, "E_LOWER", "expected scalar operand");
    if (v.scalar.kind == NRC_EXPR_FIELD && !nrc::lower::field_known(ctx, v.scalar.name, false))
        return nrc_read_error(ctx, node, "E_LOWER", "unknown field flow.%s", v.scalar.name);
    *out = v.scalar;
    return 1;
}

}  // extern "C"
