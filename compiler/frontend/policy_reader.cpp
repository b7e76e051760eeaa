#include "frontend/policy_reader.h"

#include <cstring>

#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/proc.h>
#include <mruby/string.h>

#include "frontend/mruby_compat.h"
#include "frontend/protected_step.h"
#include "frontend/utf8.h"

// Everything that may raise runs inside mrb_protect_error and must not own an object
// with a destructor: mruby unwinds by longjmp.

namespace {

const char kNoAlloc[] = "cannot allocate policy source IR";
const char kBadRecord[] = "invalid policy declaration record";

void raise_type(mrb_state *mrb, const char *message) { mrb_raise(mrb, E_TYPE_ERROR, message); }

struct key_walk {
    policy_reader *r;
    const char *const *names;
    size_t count;
};

int check_key(mrb_state *mrb, mrb_value key, mrb_value, void *data) {
    auto *walk = static_cast<key_walk *>(data);
    if (!mrb_symbol_p(key)) raise_type(mrb, "policy property names must be symbols");
    mrb_int len = 0;
    const char *name = mrb_sym_name_len(mrb, mrb_symbol(key), &len);
    for (size_t i = 0; i < walk->count; ++i) {
        const char *allowed = walk->names[i];
        if (std::strlen(allowed) == static_cast<size_t>(len) && std::memcmp(allowed, name, len) == 0)
            return 0;
    }
    raise_type(mrb, "unsupported property in policy declaration");
    return 0;
}

}  // namespace

policy_reader nrc_policy_reader(mrb_state *mrb, nrc_ir *arena, const char *file) {
    policy_reader r{};
    r.mrb = mrb;
    r.arena = arena;
    r.file = file;
    r.line = 1;
    r.column = 1;
    return r;
}

int nrc_policy_protect(policy_reader *r, mrb_value (*step)(mrb_state *, void *), void *data,
                       nrc_diag *diag) {
    nrc_diag_clear(diag);
    return nrc_run_protected(r, step, data, "policy declaration recording failed", diag);
}

void nrc_policy_move(policy_reader *r, nrc_policy_pos pos) {
    r->file = pos.file;
    r->line = pos.line;
    r->column = pos.column;
}

void *nrc_policy_alloc(policy_reader *r, size_t count, size_t size) {
    if (count == 0 || size == 0) return nullptr;
    void *p = r->arena ? nrc_ir_alloc(r->arena, count, size) : nullptr;
    mrb_state *mrb = r->mrb;
    if (!p) mrb_raise(mrb, E_RUNTIME_ERROR, kNoAlloc);
    return p;
}

const char *nrc_policy_text(policy_reader *r, mrb_value v, bool symbols) {
    mrb_state *mrb = r->mrb;
    if (symbols && mrb_symbol_p(v)) v = mrb_sym_str(mrb, mrb_symbol(v));
    if (!mrb_string_p(v)) raise_type(mrb, symbols ? "expected string or symbol" : "expected string");
    const char *p = RSTRING_PTR(v);
    size_t len = static_cast<size_t>(RSTRING_LEN(v));
    if (std::memchr(p, '\0', len)) raise_type(mrb, "policy attributes cannot contain NUL");
    if (!nrc_utf8_valid(p, len)) raise_type(mrb, "policy attributes must be valid UTF-8");
    // One byte more than the text, so an empty String still gives a real (empty) text.
    char *out = r->arena ? static_cast<char *>(nrc_ir_alloc(r->arena, len + 1, 1)) : nullptr;
    if (!out || len == SIZE_MAX) mrb_raise(mrb, E_RUNTIME_ERROR, kNoAlloc);
    if (len) std::memcpy(out, p, len);
    return out;
}

nrc_policy_pos nrc_policy_position(policy_reader *r, mrb_value v) {
    mrb_state *mrb = r->mrb;
    if (!mrb_array_p(v) || RARRAY_LEN(v) < 1) raise_type(mrb, kBadRecord);
    nrc_policy_pos pos{};
    mrb_value file = RARRAY_PTR(v)[0];
    if (r->last_file && mrb_string_p(file) && static_cast<size_t>(RSTRING_LEN(file)) == r->last_file_length &&
        std::memcmp(RSTRING_PTR(file), r->last_file, r->last_file_length) == 0) {
        pos.file = r->last_file;  // equal bytes, so no NUL either
    } else {
        pos.file = nrc_policy_text(r, file, false);
        r->last_file = pos.file;
        r->last_file_length = static_cast<size_t>(RSTRING_LEN(file));
    }
    // The Array is looked at again after each element: nothing here runs Ruby code,
    // but an index must never pass the current end.
    int64_t numbers[2] = {0, 0};
    for (mrb_int i = 1; i <= 2; ++i) {
        if (!mrb_array_p(v) || RARRAY_LEN(v) <= i) raise_type(mrb, kBadRecord);
        mrb_value n = RARRAY_PTR(v)[i];
        if (!mrb_integer_p(n)) raise_type(mrb, "expected integer");
        numbers[i - 1] = mrb_integer(n);
    }
    for (int64_t n : numbers)
        if (n < 1 || n > static_cast<int64_t>(UINT32_MAX)) raise_type(mrb, "invalid policy source position");
    pos.line = static_cast<uint32_t>(numbers[0]);
    pos.column = static_cast<uint32_t>(numbers[1]);
    return pos;
}

nrc_policy_pos nrc_policy_property_pos(policy_reader *r, mrb_value positions, const char *property,
                                       nrc_policy_pos fallback) {
    mrb_state *mrb = r->mrb;
    if (mrb_nil_p(positions)) return fallback;
    if (!mrb_hash_p(positions)) raise_type(mrb, "expected policy attributes");
    mrb_value at = mrb_hash_fetch(mrb, positions, mrb_symbol_value(mrb_intern_cstr(mrb, property)), mrb_nil_value());
    if (mrb_nil_p(at)) return fallback;
    return nrc_policy_position(r, at);
}

nrc_policy_where nrc_policy_block(policy_reader *r, mrb_value v) {
    mrb_state *mrb = r->mrb;
    nrc_policy_where w{};
    w.proc = mrb_nil_value();
    if (mrb_nil_p(v)) return w;
    if (!mrb_array_p(v) || RARRAY_LEN(v) < 1) raise_type(mrb, kBadRecord);
    mrb_value proc = RARRAY_PTR(v)[0];
    if (!mrb_proc_p(proc)) raise_type(mrb, "expected deferred policy condition");
    if (!mrb_array_p(v) || RARRAY_LEN(v) < 2) raise_type(mrb, kBadRecord);
    w.pos = nrc_policy_position(r, RARRAY_PTR(v)[1]);
    w.proc = proc;
    w.given = true;
    // Lowering compiles the Proc's block after collection; the VM owns it until it closes.
    mrb_gc_register(mrb, proc);
    return w;
}

const char **nrc_policy_strings(policy_reader *r, mrb_value v, uint64_t *count) {
    mrb_state *mrb = r->mrb;
    *count = 0;
    if (!mrb_array_p(v)) raise_type(mrb, "expected string array");
    mrb_int n = RARRAY_LEN(v);
    auto **texts = static_cast<const char **>(nrc_policy_alloc(r, static_cast<size_t>(n), sizeof(char *)));
    for (mrb_int i = 0; i < n; ++i) {
        if (!mrb_array_p(v) || RARRAY_LEN(v) <= i) raise_type(mrb, kBadRecord);
        texts[i] = nrc_policy_text(r, RARRAY_PTR(v)[i], false);
    }
    *count = static_cast<uint64_t>(n);
    return texts;
}

void nrc_policy_check_keys(policy_reader *r, mrb_value hash, const char *const *names, size_t count) {
    key_walk walk{r, names, count};
    mrb_hash_foreach(r->mrb, mrb_hash_ptr(hash), check_key, &walk);
}

int64_t nrc_policy_integer(policy_reader *r, mrb_value v) {
    if (!mrb_integer_p(v)) raise_type(r->mrb, "expected integer");
    return static_cast<int64_t>(mrb_integer(v));
}

bool nrc_policy_boolean(policy_reader *r, mrb_value v) {
    if (mrb_true_p(v)) return true;
    if (mrb_false_p(v) && !mrb_nil_p(v)) return false;
    raise_type(r->mrb, "expected boolean");
    return false;
}

bool nrc_policy_attr(policy_reader *r, mrb_value attributes, const char *property, mrb_value *value) {
    mrb_state *mrb = r->mrb;
    mrb_value key = mrb_symbol_value(mrb_intern_cstr(mrb, property));
    if (!mrb_hash_key_p(mrb, attributes, key)) {
        *value = mrb_nil_value();
        return false;
    }
    *value = mrb_hash_fetch(mrb, attributes, key, mrb_nil_value());
    return true;
}
