// KV operations as the declaration prelude records them:
// [operation name, table name, key Hash, value, ttl, location].
#include <cstring>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>

#include "frontend/decl_readers.h"
#include "frontend/read_support.h"

using nrc::read::element;

namespace {

const char *const kOperationNames[] = {"set", "set_if_absent", "delete", "get", "has", "incr", "count"};

uint32_t operation_kind(nrc_reader *r, const char *name) {
    if (name)
        for (uint32_t k = 0; k < sizeof kOperationNames / sizeof *kOperationNames; ++k)
            if (std::strcmp(name, kOperationNames[k]) == 0) return k;
    mrb_state *mrb = r->mrb;
    mrb_raise(mrb, E_TYPE_ERROR, "unknown KV operation");
    return 0;
}

bool takes_value(uint32_t kind) { return kind == NRC_KV_SET || kind == NRC_KV_SET_IF_ABSENT || kind == NRC_KV_INCR; }

void read_key(nrc_reader *r, mrb_value key, nrc_kv_op *op) {
    mrb_state *mrb = r->mrb;
    if (!mrb_hash_p(key)) mrb_raise(mrb, E_TYPE_ERROR, "KV key must be a hash");
    size_t n = 0;
    nrc::read::hash_pair *pairs = nrc::read::hash_pairs(r, key, &n);
    op->keys = nrc::read::alloc_array<nrc_kv_key>(r, n);
    for (size_t i = 0; i < n; ++i) {
        op->keys[i].name = nrc_read_text(r, pairs[i].key);
        if (!op->keys[i].name) mrb_raise(mrb, E_TYPE_ERROR, "KV key field requires a name");
        op->keys[i].expression = nrc_read_expression(r, pairs[i].value, false);
    }
    op->key_count = n;
}

nrc_expr *separate_expression(nrc_reader *r, mrb_value v) {
    auto *e = nrc::read::alloc_array<nrc_expr>(r, 1);
    *e = nrc_read_expression(r, v, false);
    return e;
}

}  // namespace

nrc_kv_op nrc_read_operation(nrc_reader *r, mrb_value v) {
    mrb_state *mrb = r->mrb;
    nrc_kv_op op{};
    op.kind = operation_kind(r, nrc_read_text(r, element(mrb, v, 0)));
    op.table = nrc_read_text(r, element(mrb, v, 1));
    if (!op.table) mrb_raise(mrb, E_TYPE_ERROR, "KV operation requires a table name");
    read_key(r, element(mrb, v, 2), &op);
    mrb_value value = element(mrb, v, 3);
    if (takes_value(op.kind)) op.value = separate_expression(r, value);
    mrb_value ttl = element(mrb, v, 4);
    if (!mrb_nil_p(ttl)) op.ttl = separate_expression(r, ttl);
    op.location = nrc_read_position(r, element(mrb, v, 5));
    return op;
}

nrc_kv_op_list nrc_read_operations(nrc_reader *r, mrb_value v) {
    mrb_state *mrb = r->mrb;
    nrc_kv_op_list list{};
    if (mrb_nil_p(v)) return list;
    if (!mrb_array_p(v)) mrb_raise(mrb, E_TYPE_ERROR, "expected array");
    size_t n = static_cast<size_t>(RARRAY_LEN(v));
    list.items = nrc::read::alloc_array<nrc_kv_op>(r, n);
    for (size_t i = 0; i < n; ++i) list.items[i] = nrc_read_operation(r, element(mrb, v, static_cast<mrb_int>(i)));
    list.count = n;
    return list;
}
