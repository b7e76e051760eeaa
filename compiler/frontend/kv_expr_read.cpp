// KV value expressions: the data the declaration prelude records for a value written
// in a key, a stored value, an increment or a ttl. Only the shape is checked here.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/string.h>

#include "frontend/decl_readers.h"
#include "frontend/read_support.h"

using nrc::read::ivar;

namespace {

bool text_is(const char *text, const char *expected) { return text && std::strcmp(text, expected) == 0; }

const char *operand_name(nrc_reader *r, mrb_value value) {
    mrb_state *mrb = r->mrb;
    const char *name = nrc_read_text(r, value);
    if (!name) mrb_raise(mrb, E_TYPE_ERROR, "expected operand name");
    return name;
}

int64_t payload_number(nrc_reader *r, mrb_value v) {
    if (mrb_nil_p(v)) return 0;
    mrb_state *mrb = r->mrb;
    if (!mrb_integer_p(v)) mrb_raise(mrb, E_TYPE_ERROR, "expected integer");
    return mrb_integer(v);
}

// `seconds` takes exactly a field expression: an object whose own @kind is :field.
bool field_object_p(nrc_reader *r, mrb_value v) {
    mrb_state *mrb = r->mrb;
    mrb_value kind = ivar(mrb, v, "@kind");
    if (!mrb_symbol_p(kind)) return false;
    mrb_int len = 0;
    const char *name = mrb_sym_name_len(mrb, mrb_symbol(kind), &len);
    return len == 5 && std::memcmp(name, "field", 5) == 0;
}

void read_kind_expression(nrc_reader *r, mrb_value v, const char *kind, bool allow_kv_read, nrc_expr *out) {
    mrb_state *mrb = r->mrb;
    mrb_value value = ivar(mrb, v, "@value");
    if (text_is(kind, "field")) {
        out->kind = NRC_EXPR_FIELD;
        out->name = operand_name(r, value);
    } else if (text_is(kind, "capture")) {
        out->kind = NRC_EXPR_CAPTURE;
        out->name = operand_name(r, value);
    } else if (text_is(kind, "winning_app")) {
        out->kind = NRC_EXPR_WINNING_APP;
    } else if (text_is(kind, "payload")) {
        if (!mrb_array_p(value) || RARRAY_LEN(value) < 2)
            mrb_raise(mrb, E_TYPE_ERROR, "invalid declaration record");
        out->kind = NRC_EXPR_PAYLOAD;
        out->payload.offset = payload_number(r, nrc::read::element(mrb, value, 0));
        out->payload.width = payload_number(r, nrc::read::element(mrb, value, 1));
    } else if (text_is(kind, "seconds")) {
        if (!field_object_p(r, value)) mrb_raise(mrb, E_TYPE_ERROR, "seconds() requires a field");
        auto *inner = nrc::read::alloc_array<nrc_expr>(r, 1);
        *inner = nrc_read_expression(r, value, false);
        out->kind = NRC_EXPR_SECONDS;
        out->inner = inner;
    } else if (allow_kv_read && text_is(kind, "kv")) {
        auto *op = nrc::read::alloc_array<nrc_kv_op>(r, 1);
        *op = nrc_read_operation(r, value);
        out->kind = NRC_EXPR_KV;
        out->kv = op;
    } else {
        mrb_raise(mrb, E_TYPE_ERROR, "unsupported KV expression");
    }
}

// A duration keeps the form it was written in, so its text is rebuilt from the amount
// and unit and checked against the seconds rather than printed from them.
void read_duration(nrc_reader *r, mrb_value v, mrb_value seconds, nrc_expr *out) {
    mrb_state *mrb = r->mrb;
    if (!mrb_integer_p(seconds)) mrb_raise(mrb, E_TYPE_ERROR, "expected integer");
    int64_t total = mrb_integer(seconds);
    if (total < 0) mrb_raise(mrb, E_TYPE_ERROR, "negative duration");

    mrb_value amount = ivar(mrb, v, "@amount");
    mrb_value unit = ivar(mrb, v, "@unit");
    int64_t factor = 0;
    const char *letter = nullptr;
    if (mrb_symbol_p(unit)) {
        mrb_int len = 0;
        const char *name = mrb_sym_name_len(mrb, mrb_symbol(unit), &len);
        if (len == 1 && name[0] == 'h') factor = 3600, letter = "h";
        if (len == 1 && name[0] == 'm') factor = 60, letter = "m";
        if (len == 1 && name[0] == 's') factor = 1, letter = "s";
    }
    int64_t n = mrb_integer_p(amount) ? mrb_integer(amount) : -1;
    int64_t product = 0;
    if (!letter || n < 0 || __builtin_mul_overflow(n, factor, &product) || product != total)
        mrb_raise(mrb, E_TYPE_ERROR, "invalid duration provenance");

    char text[32];
    int len = std::snprintf(text, sizeof text, "%" PRId64 "%s", n, letter);
    out->kind = NRC_EXPR_DURATION;
    out->seconds = static_cast<uint64_t>(total);
    out->text = nrc_read_copy(r, text, static_cast<size_t>(len));
}

bool class_named(mrb_state *mrb, mrb_value v, const char *name) {
    const char *actual = mrb_class_name(mrb, mrb_obj_class(mrb, v));
    return actual && std::strcmp(actual, name) == 0;
}

}  // namespace

nrc_expr nrc_read_expression(nrc_reader *r, mrb_value v, bool allow_kv_read) {
    mrb_state *mrb = r->mrb;
    nrc_expr out{};
    if (mrb_nil_p(v)) mrb_raise(mrb, E_TYPE_ERROR, "KV values cannot be nil");
    if (!nrc::read::scalar_p(v)) {
        mrb_value kind = ivar(mrb, v, "@kind");
        if (!mrb_nil_p(kind)) {
            read_kind_expression(r, v, nrc_read_text(r, kind), allow_kv_read, &out);
            return out;
        }
        mrb_value seconds = ivar(mrb, v, "@seconds");
        if (!mrb_nil_p(seconds)) {
            read_duration(r, v, seconds, &out);
            return out;
        }
        if (class_named(mrb, v, "Nrc::FlowProxy"))
            mrb_raise(mrb, E_TYPE_ERROR, "flow is a receiver; write flow.<field>");
        if (class_named(mrb, v, "Nrc::FlowClassifierProxy"))
            mrb_raise(mrb, E_TYPE_ERROR, "flow.classifier is a receiver; write flow.classifier.<slot>");
    }
    if (mrb_integer_p(v) || mrb_float_p(v) || mrb_string_p(v) || mrb_true_p(v) || mrb_false_p(v)) {
        out.kind = NRC_EXPR_LITERAL;
        out.literal = nrc_read_literal(r, v);
        return out;
    }
    mrb_raise(mrb, E_TYPE_ERROR, "expected KV value expression");
    return out;
}
