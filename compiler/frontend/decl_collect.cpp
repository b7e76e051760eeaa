#include "frontend/decl_collect.h"

#include <cstring>

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/debug.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/irep.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "frontend/decl_readers.h"
#include "frontend/mruby_compat.h"
#include "frontend/prelude_code.h"
#include "frontend/protected_step.h"
#include "frontend/record_guard.h"
#include "frontend/vm.h"

extern "C" const uint8_t nrc_prelude_declaration[];
extern "C" const uint8_t nrc_prelude_values[];
extern "C" const uint8_t nrc_prelude_signature_forms[];

// Everything that may raise runs inside mrb_protect_error and must not own an object
// with a destructor: mruby unwinds by longjmp.

namespace {

const char kPrelude[] = "<prelude>";
const char kInput[] = "<input>";

struct decl_class {
    const char *name;
    uint32_t kind;
    bool mark;
};

// Searched in order; the first class the object is a kind of decides.
const decl_class kDeclClasses[] = {
    {"App", NRC_DECL_APP, false},           {"Category", NRC_DECL_CATEGORY, false},
    {"Vendor", NRC_DECL_VENDOR, false},     {"Classifier", NRC_DECL_CLASSIFIER, false},
    {"Probe", NRC_DECL_PROBE, false},       {"Signature", NRC_DECL_SIGNATURE, false},
    {"Effect", NRC_DECL_EFFECT, false},     {"Relabel", NRC_DECL_RELABEL, false},
    {"KVTable", NRC_DECL_KV_TABLE, false},  {"Split", NRC_DECL_SPLIT, false},
    {"Bundle", NRC_DECL_BUNDLE, false},     {"Tally", NRC_DECL_EFFECT, true},
    {"KVCounter", NRC_DECL_KV_TABLE, true},
};

bool ends_with_nrb(const char *file) {
    size_t n = file ? std::strlen(file) : 0;
    return n >= 4 && std::memcmp(file + n - 4, ".nrb", 4) == 0;
}

// Nrc.__location: the innermost line of a .nrb source on the call stack, so that a
// declaration points at the source line that made it whatever prelude code lies
// between.
mrb_value nrc_location_native(mrb_state *mrb, mrb_value) {
    for (const mrb_callinfo *ci = mrb->c->ci; ci >= mrb->c->cibase; --ci) {
        const RProc *proc = ci->proc;
        if (!proc || MRB_PROC_CFUNC_P(proc)) continue;
        const mrb_irep *irep = proc->body.irep;
        if (!irep || !ci->pc || ci->pc <= irep->iseq || ci->pc > irep->iseq + irep->ilen) continue;
        uint32_t pc = static_cast<uint32_t>(ci->pc - irep->iseq) - 1;
        const char *file = nullptr;
        int32_t line = 0;
        if (!nrc::mrb::debug_get_position(mrb, irep, pc, &file, &line) || !ends_with_nrb(file)) continue;
        mrb_value loc[3] = {mrb_str_new_cstr(mrb, file), mrb_int_value(mrb, line < 1 ? 1 : line),
                            mrb_int_value(mrb, 1)};
        mrb_value location = mrb_ary_new_from_values(mrb, 3, loc);
        nrc_vm_keep_location(mrb, location);
        return location;
    }
    mrb_value loc[3] = {mrb_str_new_cstr(mrb, kInput), mrb_int_value(mrb, 1), mrb_int_value(mrb, 1)};
    mrb_value location = mrb_ary_new_from_values(mrb, 3, loc);
    nrc_vm_keep_location(mrb, location);
    return location;
}

bool has_ivars(mrb_value v) {
    return !mrb_immediate_p(v) && !mrb_float_p(v) && mrb_obj_ptr(v) != nullptr;
}

mrb_value expr_kind_native(mrb_state *mrb, mrb_value) {
    mrb_value x = mrb_get_arg1(mrb);
    if (!has_ivars(x)) return mrb_nil_value();
    return mrb_iv_get(mrb, x, mrb_intern_lit(mrb, "@kind"));
}

mrb_value expr_value_native(mrb_state *mrb, mrb_value) {
    mrb_value x = mrb_get_arg1(mrb);
    if (!has_ivars(x)) return mrb_nil_value();
    return mrb_iv_get(mrb, x, mrb_intern_lit(mrb, "@value"));
}

struct install_job {
    const char *const *names;
    size_t count;
};

mrb_value install_body(mrb_state *mrb, void *ud) {
    auto *job = static_cast<install_job *>(ud);
    RClass *nrc = mrb_define_module(mrb, "Nrc");
    mrb_define_module_function(mrb, nrc, "__location", nrc_location_native, MRB_ARGS_NONE());
    mrb_define_module_function(mrb, nrc, "expr_kind", expr_kind_native, MRB_ARGS_REQ(1));
    mrb_define_module_function(mrb, nrc, "expr_value", expr_value_native, MRB_ARGS_REQ(1));
    nrc_define_prelude_fail(mrb, nrc);

    nrc_vm_load_irep(mrb, nrc_prelude_declaration);
    if (mrb->exc) return mrb_nil_value();
    nrc_vm_load_irep(mrb, nrc_prelude_values);
    if (mrb->exc) return mrb_nil_value();
    nrc_vm_load_irep(mrb, nrc_prelude_signature_forms);
    if (mrb->exc) return mrb_nil_value();

    // Every field path and each of its dotted prefixes: a source may read a group
    // ("inspection") as well as a leaf ("inspection.sni").
    mrb_value paths = mrb_hash_new(mrb);
    for (size_t i = 0; i < job->count; ++i) {
        const char *name = job->names[i];
        if (!name || !*name) mrb_raise(mrb, E_ARGUMENT_ERROR, "empty catalog field name");
        size_t len = std::strlen(name);
        for (size_t j = 0; j < len; ++j) {
            if (name[j] == '.') mrb_hash_set(mrb, paths, mrb_str_new(mrb, name, j), mrb_true_value());
        }
        mrb_hash_set(mrb, paths, mrb_str_new(mrb, name, len), mrb_true_value());
    }
    mrb_iv_set(mrb, mrb_obj_value(nrc), mrb_intern_lit(mrb, "@field_paths"), paths);
    return mrb_nil_value();
}

struct collect_job {
    nrc_reader *reader;
};

const decl_class *find_decl_class(mrb_state *mrb, mrb_value obj) {
    RClass *nrc = mrb_module_get(mrb, "Nrc");
    for (const decl_class &c : kDeclClasses) {
        // A class missing from Nrc raises the interpreter's own error here.
        RClass *k = mrb_class_get_under(mrb, nrc, c.name);
        if (mrb_obj_is_kind_of(mrb, obj, k)) return &c;
    }
    return nullptr;
}

void read_declaration(nrc_reader *r, mrb_value obj) {
    mrb_state *mrb = r->mrb;
    auto *decl = static_cast<nrc_decl *>(nrc_ir_alloc(r->target, 1, sizeof(nrc_decl)));
    if (!decl) mrb_raise(mrb, E_RUNTIME_ERROR, "cannot allocate source IR");
    const decl_class *c = find_decl_class(mrb, obj);
    if (!c) mrb_raise(mrb, E_TYPE_ERROR, "unsupported declaration type");
    decl->kind = c->kind;
    if (!has_ivars(obj)) mrb_raise(mrb, E_TYPE_ERROR, "invalid declaration record");
    decl->location = nrc_read_position(r, mrb_iv_get(mrb, obj, mrb_intern_lit(mrb, "@location")));
    r->file = decl->location.file;
    r->line = decl->location.line;
    r->column = decl->location.column;
    decl->name = nrc_read_text(r, mrb_iv_get(mrb, obj, mrb_intern_lit(mrb, "@name")));
    if (!decl->name) mrb_raise(mrb, E_TYPE_ERROR, "declaration requires a name");
    nrc_read_decl_fields(r, decl, obj, mrb_iv_get(mrb, obj, mrb_intern_lit(mrb, "@attributes")), c->mark);

    if (r->target->last)
        r->target->last->next = decl;
    else
        r->target->first = decl;
    r->target->last = decl;
    r->target->count++;
}

mrb_value collect_body(mrb_state *mrb, void *ud) {
    nrc_reader *r = static_cast<collect_job *>(ud)->reader;
    mrb_value records = mrb_iv_get(mrb, mrb_obj_value(mrb_module_get(mrb, "Nrc")), mrb_intern_lit(mrb, "@records"));
    if (mrb_nil_p(records)) return mrb_nil_value();
    if (!mrb_array_p(records)) mrb_raise(mrb, E_TYPE_ERROR, "expected array");
    mrb_int n = RARRAY_LEN(records);
    for (mrb_int i = 0; i < n; ++i) {
        if (!mrb_array_p(records) || RARRAY_LEN(records) <= i)
            mrb_raise(mrb, E_TYPE_ERROR, "invalid declaration record");
        int ai = mrb_gc_arena_save(mrb);
        read_declaration(r, RARRAY_PTR(records)[i]);
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_nil_value();
}

}  // namespace

extern "C" {

int nrc_record_install(mrb_state *mrb, const char *const *field_names, size_t field_name_count,
                       nrc_diag *diag) {
    nrc_diag_clear(diag);
    nrc_reader r{mrb, nullptr, kPrelude, 1, 1};
    install_job job{field_names, field_names ? field_name_count : 0};
    if (!field_names && field_name_count) {
        nrc_diag_set(diag, kPrelude, 1, 1, "E_DECL", "empty catalog field name");
        return 0;
    }
    return nrc_run_protected(&r, install_body, &job, "declaration recording failed", diag);
}

int nrc_record_collect(mrb_state *mrb, nrc_ir *ir, nrc_diag *diag) {
    nrc_diag_clear(diag);
    if (!ir || ir->blocks || ir->first || ir->count) {
        nrc_diag_set(diag, kInput, 1, 1, "E_INTERNAL", "collect requires an empty IR");
        return 0;
    }
    nrc_reader r{mrb, ir, kInput, 1, 1};
    collect_job job{&r};
    return nrc_run_protected(&r, collect_body, &job, "declaration recording failed", diag);
}

}  // extern "C"
