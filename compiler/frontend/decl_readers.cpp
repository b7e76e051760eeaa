#include "frontend/decl_readers.h"

#include <cstdint>
#include <cstring>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "frontend/read_support.h"
#include "frontend/utf8.h"

namespace nrc::read {

mrb_value ivar(mrb_state *mrb, mrb_value v, const char *name) {
    if (scalar_p(v)) return mrb_nil_value();
    return mrb_iv_get(mrb, v, mrb_intern_cstr(mrb, name));
}

void *alloc(nrc_reader *r, size_t count, size_t size) {
    if (count == 0) return nullptr;
    void *p = nrc_ir_alloc(r->target, count, size);
    mrb_state *mrb = r->mrb;
    if (!p) mrb_raise(mrb, E_RUNTIME_ERROR, "cannot allocate source IR");
    return p;
}

namespace {

struct pair_collector {
    hash_pair *pairs;
    size_t capacity;
    size_t count;
};

int collect_pair(mrb_state *, mrb_value key, mrb_value value, void *data) {
    auto *c = static_cast<pair_collector *>(data);
    if (c->count == c->capacity) {
        ++c->count;  // more entries than the Hash said it had
        return 1;
    }
    c->pairs[c->count++] = {key, value};
    return 0;
}

}  // namespace

hash_pair *hash_pairs(nrc_reader *r, mrb_value hash, size_t *count) {
    mrb_state *mrb = r->mrb;
    mrb_int size = mrb_hash_size(mrb, hash);
    pair_collector c{alloc_array<hash_pair>(r, static_cast<size_t>(size)), static_cast<size_t>(size), 0};
    if (size > 0) mrb_hash_foreach(mrb, mrb_hash_ptr(hash), collect_pair, &c);
    if (c.count != c.capacity) mrb_raise(mrb, E_TYPE_ERROR, "invalid declaration record");
    *count = c.count;
    return c.pairs;
}

}  // namespace nrc::read

using nrc::read::element;

const char *nrc_read_copy(nrc_reader *r, const char *bytes, size_t length) {
    mrb_state *mrb = r->mrb;
    if (length == SIZE_MAX) mrb_raise(mrb, E_RUNTIME_ERROR, "source string too large");
    auto *out = static_cast<char *>(nrc_ir_alloc(r->target, length + 1, 1));
    if (!out) mrb_raise(mrb, E_RUNTIME_ERROR, "cannot allocate source IR");
    if (length) std::memcpy(out, bytes, length);
    out[length] = '\0';
    return out;
}

namespace {

// Name and exact texts share everything but the NUL rule.
const char *read_text(nrc_reader *r, mrb_value v, bool allow_nul, size_t *length) {
    mrb_state *mrb = r->mrb;
    if (mrb_nil_p(v)) return nullptr;
    const char *p = nullptr;
    size_t len = 0;
    if (mrb_symbol_p(v)) {
        mrb_int n = 0;
        p = mrb_sym_name_len(mrb, mrb_symbol(v), &n);
        len = static_cast<size_t>(n);
    } else if (mrb_string_p(v)) {
        p = RSTRING_PTR(v);
        len = static_cast<size_t>(RSTRING_LEN(v));
    } else {
        mrb_raise(mrb, E_TYPE_ERROR, "expected string or symbol");
    }
    // A Symbol can hold a NUL as well as a String can (:"a\0b"); as a name it would
    // silently end at the NUL and pass for another name, so both are refused.
    if (!allow_nul && std::memchr(p, '\0', len)) mrb_raise(mrb, E_TYPE_ERROR, "names and attributes cannot contain NUL");
    // Names reach the IR, the JSON dumps and diagnostics, which hold text only.
    if (!allow_nul && !nrc_utf8_valid(p, len)) mrb_raise(mrb, E_TYPE_ERROR, "names and attributes must be valid UTF-8");
    if (length) *length = len;
    return nrc_read_copy(r, p, len);
}

}  // namespace

const char *nrc_read_text(nrc_reader *r, mrb_value v) { return read_text(r, v, false, nullptr); }

const char *nrc_read_exact_text(nrc_reader *r, mrb_value v, size_t *length) {
    return read_text(r, v, true, length);
}

nrc_text_list nrc_read_strings(nrc_reader *r, mrb_value v) {
    mrb_state *mrb = r->mrb;
    nrc_text_list list{};
    if (mrb_nil_p(v)) return list;
    if (!mrb_array_p(v)) mrb_raise(mrb, E_TYPE_ERROR, "expected array");
    size_t n = static_cast<size_t>(RARRAY_LEN(v));
    list.items = nrc::read::alloc_array<const char *>(r, n);
    for (size_t i = 0; i < n; ++i) {
        mrb_value item = element(mrb, v, static_cast<mrb_int>(i));
        if (!mrb_string_p(item)) mrb_raise(mrb, E_TYPE_ERROR, "expected string array element");
        list.items[i] = nrc_read_text(r, item);
    }
    list.count = n;
    return list;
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
    loc.file = nrc_read_text(r, element(mrb, v, 0));
    int64_t line = read_position_number(mrb, element(mrb, v, 1));
    int64_t column = read_position_number(mrb, element(mrb, v, 2));
    if (!loc.file || line < 1 || line > UINT32_MAX || column < 1 || column > UINT32_MAX)
        mrb_raise(mrb, E_TYPE_ERROR, "invalid source location");
    loc.line = static_cast<uint32_t>(line);
    loc.column = static_cast<uint32_t>(column);
    return loc;
}

nrc_block_ref nrc_read_block(nrc_reader *r, mrb_value v) {
    mrb_state *mrb = r->mrb;
    nrc_block_ref block{};
    if (mrb_nil_p(v)) return block;
    if (!mrb_array_p(v) || RARRAY_LEN(v) < 2) mrb_raise(mrb, E_TYPE_ERROR, "invalid declaration record");
    mrb_value proc = element(mrb, v, 0);
    if (!mrb_proc_p(proc)) mrb_raise(mrb, E_TYPE_ERROR, "expected deferred block");
    block.location = nrc_read_position(r, element(mrb, v, 1));
    // Lowering reaches the block through its proc long after the declaration object
    // may have been dropped; the VM keeps it until it closes.
    mrb_gc_register(mrb, proc);
    block.proc = mrb_proc_ptr(proc);
    block.present = 1;
    return block;
}

mrb_value nrc_read_attr(nrc_reader *r, mrb_value attributes, const char *key) {
    mrb_state *mrb = r->mrb;
    if (!mrb_hash_p(attributes)) return mrb_nil_value();
    // fetch, not get: a Hash's default (or default proc) must not answer for a key
    // the source never set, and reading runs no NorRuby code.
    return mrb_hash_fetch(mrb, attributes, mrb_symbol_value(mrb_intern_cstr(mrb, key)), mrb_nil_value());
}

int64_t nrc_read_integer(nrc_reader *r, mrb_value v) {
    if (mrb_nil_p(v)) return 0;
    mrb_state *mrb = r->mrb;
    if (!mrb_integer_p(v)) mrb_raise(mrb, E_TYPE_ERROR, "expected integer");
    return mrb_integer(v);
}

uint8_t nrc_read_boolean(nrc_reader *r, mrb_value v) {
    if (mrb_nil_p(v) || mrb_false_p(v)) return 0;
    if (mrb_true_p(v)) return 1;
    mrb_state *mrb = r->mrb;
    mrb_raise(mrb, E_TYPE_ERROR, "expected boolean");
    return 0;
}

nrc_replacement nrc_read_replacement(nrc_reader *r, mrb_value attributes, const char *replaces_key,
                                     const char *except_key) {
    mrb_state *mrb = r->mrb;
    if (!mrb_hash_p(attributes)) mrb_raise(mrb, E_TYPE_ERROR, "expected declaration attributes");
    nrc_replacement out{};
    out.replaces = nrc_read_strings(r, nrc_read_attr(r, attributes, replaces_key));
    out.except = nrc_read_strings(r, nrc_read_attr(r, attributes, except_key));
    out.has_replaces = mrb_hash_key_p(mrb, attributes, mrb_symbol_value(mrb_intern_cstr(mrb, replaces_key)));
    out.has_except = mrb_hash_key_p(mrb, attributes, mrb_symbol_value(mrb_intern_cstr(mrb, except_key)));
    return out;
}

nrc_kv_type nrc_read_kv_type(nrc_reader *r, mrb_value v) {
    mrb_state *mrb = r->mrb;
    nrc_kv_type type{};
    if (mrb_nil_p(v)) return type;
    if (mrb_symbol_p(v)) {
        type.name = nrc_read_text(r, v);
        return type;
    }
    if (nrc::read::scalar_p(v)) mrb_raise(mrb, E_TYPE_ERROR, "expected KV type");
    type.name = nrc_read_text(r, nrc::read::ivar(mrb, v, "@name"));
    if (!type.name) mrb_raise(mrb, E_TYPE_ERROR, "expected KV type");
    type.width = nrc_read_integer(r, nrc::read::ivar(mrb, v, "@width"));
    return type;
}
