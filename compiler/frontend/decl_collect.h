// Declaration collection: installing the declaration language into an interpreter
// before sources run, and turning the declaration objects the sources left in
// Nrc.@records into records of the compilation's IR.
#pragma once

#include <mruby.h>

#include "frontend/decl_records.h"
#include "frontend/decl_values.h"
#include "frontend/diag.h"
#include "frontend/ir_arena.h"

// The state every declaration reader shares. The position starts at "<input>" 1:1
// (collection) or "<prelude>" 1:1 (installation) and becomes each declaration's
// location as soon as that is read, so errors point at the declaration.
struct nrc_reader {
    mrb_state *mrb;
    nrc_ir *target;
    const char *file;
    uint32_t line;
    uint32_t column;
};

enum {
    NRC_DECL_APP = 0,
    NRC_DECL_CATEGORY = 1,
    NRC_DECL_VENDOR = 2,
    NRC_DECL_CLASSIFIER = 3,
    NRC_DECL_PROBE = 4,
    NRC_DECL_SIGNATURE = 5,
    NRC_DECL_EFFECT = 6,
    NRC_DECL_RELABEL = 7,
    NRC_DECL_KV_TABLE = 8,
    NRC_DECL_SPLIT = 9,
    NRC_DECL_BUNDLE = 10,
};

// One declaration record, allocated zeroed from the IR arena and linked in IR order:
// the common head, then the fields of its kind (decl_records.h) in the union member
// the kind names.
struct nrc_decl {
    nrc_decl *next;
    uint32_t kind;
    nrc_location location;
    const char *name;
    union {
        nrc_decl_app app;
        nrc_decl_category category;
        nrc_decl_vendor vendor;
        nrc_decl_classifier classifier;
        nrc_decl_probe probe;
        nrc_decl_signature signature;
        nrc_decl_effect effect;  // also a tally
        nrc_decl_relabel relabel;
        nrc_decl_kv_table kv_table;  // also a counter
        nrc_decl_split split;
        nrc_decl_bundle bundle;
    };
};

extern "C" {

int nrc_record_install(mrb_state *mrb, const char *const *field_names, size_t field_name_count,
                       nrc_diag *diag);
int nrc_record_collect(mrb_state *mrb, nrc_ir *ir, nrc_diag *diag);

}  // extern "C"

// Reads the fields of `decl`'s kind from the declaration object `obj` and its
// attributes. Raises (TypeError, RuntimeError) with the reader's messages.
// `mark` is set for a Tally (kind Effect) or a KVCounter (kind KVTable).
void nrc_read_decl_fields(nrc_reader *r, nrc_decl *decl, mrb_value obj, mrb_value attributes,
                          bool mark);
