#include "frontend/decl_readers.h"

#include <cstdint>
#include <cstring>

#include <mruby/array.h>
#include <mruby/string.h>

const char *nrc_read_copy(nrc_reader *r, const char *bytes, size_t length) {
    mrb_state *mrb = r->mrb;
    if (length == SIZE_MAX) mrb_raise(mrb, E_RUNTIME_ERROR, "source string too large");
    auto *out = static_cast<char *>(nrc_ir_alloc(r->target, length + 1, 1));
    if (!out) mrb_raise(mrb, E_RUNTIME_ERROR, "cannot allocate source IR");
    if (length) std::memcpy(out, bytes, length);
    out[length] = '\0';
    return out;
}

const char *nrc_read_text(nrc_reader *r, mrb_value v) {
    mrb_state *mrb = r->mrb;
    if (mrb_nil_p(v)) return nullptr;
    if (mrb_symbol_p(v)) {
        mrb_int len = 0;
        const char *name = mrb_sym_name_len(mrb, mrb_symbol(v), &len);
        return nrc_read_copy(r, name, static_cast<size_t>(len));
    }
    if (mrb_string_p(v)) {
        const char *p = RSTRING_PTR(v);
        size_t len = static_cast<size_t>(RSTRING_LEN(v));
        if (std::memchr(p, '\0', len)) mrb_raise(mrb, E_TYPE_ERROR, "names and attributes cannot contain NUL");
        return nrc_read_copy(r, p, len);
    }
    mrb_raise(mrb, E_TYPE_ERROR, "expected string or symbol");
    return nullptr;
}

namespace {

int64_t read_position_number(mrb_state *mrb, mrb_value v) {
    if (mrb_nil_p(v)) return 0;
    if (!mrb_integer_p(v)) mrb_raise(mrb, E_TYPE_ERROR, "expected integer");
    return mrb_integer(v);
}

}  // namespace

nrc_location nrc_read_position(nrc_reader *r, mrb_value v) {
    mrb_state *mrb = r->mrb;
    if (!mrb_array_p(v) || RARRAY_LEN(v) < 3) mrb_raise(mrb, E_TYPE_ERROR, "invalid declaration record");
    nrc_location loc{};
    loc.file = nrc_read_text(r, RARRAY_PTR(v)[0]);
    // The array is read again after each step: reading may not change it, but a
    // shrunken array must never be indexed past its end.
    if (!mrb_array_p(v) || RARRAY_LEN(v) < 3) mrb_raise(mrb, E_TYPE_ERROR, "invalid declaration record");
    int64_t line = read_position_number(mrb, RARRAY_PTR(v)[1]);
    int64_t column = read_position_number(mrb, RARRAY_PTR(v)[2]);
    if (!loc.file || line < 1 || line > UINT32_MAX || column < 1 || column > UINT32_MAX)
        mrb_raise(mrb, E_TYPE_ERROR, "invalid source location");
    loc.line = static_cast<uint32_t>(line);
    loc.column = static_cast<uint32_t>(column);
    return loc;
}
