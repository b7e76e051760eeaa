// KV tables and counters, with the defaults later stages rely on.
#include <mruby.h>

#include "frontend/decl_fields.h"
#include "frontend/decl_readers.h"
#include "frontend/read_support.h"

namespace {

// One key field per schema entry, in the Hash's own order.
void read_schema(nrc_reader *r, nrc_decl_kv_table &t, mrb_value key) {
    mrb_state *mrb = r->mrb;
    if (mrb_nil_p(key)) return;
    if (!mrb_hash_p(key)) mrb_raise(mrb, E_TYPE_ERROR, "KV schema must be a hash");
    size_t count = 0;
    nrc::read::hash_pair *pairs = nrc::read::hash_pairs(r, key, &count);
    if (!count) return;
    auto *fields = nrc::read::alloc_array<nrc_kv_field>(r, count);
    t.key_fields = fields;
    for (size_t i = 0; i < count; ++i) {
        nrc_kv_field &f = fields[i];
        f.name = nrc_read_text(r, pairs[i].key);
        if (!f.name) mrb_raise(mrb, E_TYPE_ERROR, "KV field requires a name");
        nrc_kv_type type = nrc_read_kv_type(r, pairs[i].value);
        f.type = type.name;
        f.width = type.width;
        t.key_field_count = i + 1;
    }
}

// The seconds of a duration expression, or `message` when the value is another one.
int64_t duration_seconds(nrc_reader *r, mrb_value v, const char *message) {
    mrb_state *mrb = r->mrb;
    nrc_expr e = nrc_read_expression(r, v, false);
    if (e.kind != NRC_EXPR_DURATION) mrb_raise(mrb, E_TYPE_ERROR, message);
    // Read from an object a duration lies between 0 and 2^63-1.
    return static_cast<int64_t>(e.seconds);
}

const char *text_or(nrc_reader *r, mrb_value v, const char *fallback, size_t fallback_length) {
    const char *text = nrc_read_text(r, v);
    return text ? text : nrc_read_copy(r, fallback, fallback_length);
}

}  // namespace

void nrc_read_kv_table_fields(nrc_reader *r, nrc_decl *decl, mrb_value obj, mrb_value attributes,
                              bool counter) {
    mrb_state *mrb = r->mrb;
    nrc_decl_kv_table &t = decl->kv_table;
    t.counter = counter;
    read_schema(r, t, nrc_read_attr(r, attributes, "key"));
    t.capacity = nrc_read_integer(r, nrc_read_attr(r, attributes, "capacity"));
    if (!counter) {
        nrc_kv_type value = nrc_read_kv_type(r, nrc_read_attr(r, attributes, "value"));
        t.value_type = value.name;
        t.value_width = value.width;
        mrb_value ttl = nrc_read_attr(r, attributes, "ttl");
        if (!mrb_nil_p(ttl)) {
            // Only a duration object is read: a bare number has no unit to show back.
            if (mrb_nil_p(nrc::read::ivar(mrb, ttl, "@seconds")))
                mrb_raise(mrb, E_TYPE_ERROR, "KV ttl requires a duration");
            t.ttl_seconds = duration_seconds(r, ttl, "KV ttl requires a duration");
        }
        t.refresh = text_or(r, nrc_read_attr(r, attributes, "refresh"), "none", 4);
    } else {
        // A counter's value is its windowed count, and a key expires one window after
        // its last increment.
        t.value_type = nrc_read_copy(r, "bytes", 5);
        t.refresh = nrc_read_copy(r, "none", 4);
        mrb_value window = nrc_read_attr(r, attributes, "window");
        if (!mrb_nil_p(window)) {
            t.window_seconds = duration_seconds(r, window, "kv_counter window requires a duration");
            t.ttl_seconds = t.window_seconds;
        }
        t.buckets = nrc_read_integer(r, nrc_read_attr(r, attributes, "buckets"));
        t.width = nrc_read_text(r, nrc_read_attr(r, attributes, "width"));
    }
    t.eviction = text_or(r, nrc_read_attr(r, attributes, "eviction"), "lru_sample_k", 12);
    t.writers = nrc_read_selectors(r, nrc_read_attr(r, attributes, "writers"), obj, "writers");
    t.readers = nrc_read_selectors(r, nrc_read_attr(r, attributes, "readers"), obj, "readers");
}
