#include "frontend/record_guard.h"

#include <vector>

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/variable.h>

#include "frontend/state_guard.h"
#include "frontend/vm.h"

namespace {

mrb_value nrc_module(mrb_state *mrb) {
    mrb_sym name = mrb_intern_lit(mrb, "Nrc");
    if (!mrb_const_defined(mrb, mrb_obj_value(mrb->object_class), name)) return mrb_nil_value();
    mrb_value nrc = mrb_const_get(mrb, mrb_obj_value(mrb->object_class), name);
    return mrb_type(nrc) == MRB_TT_MODULE ? nrc : mrb_nil_value();
}

void freeze_flag(RBasic *b) { MRB_SET_FROZEN_FLAG(b); }

int push_ivar(mrb_state *, mrb_sym, mrb_value v, void *data) {
    static_cast<std::vector<mrb_value> *>(data)->push_back(v);
    return 0;
}

int push_pair(mrb_state *, mrb_value key, mrb_value value, void *data) {
    auto *work = static_cast<std::vector<mrb_value> *>(data);
    work->push_back(key);
    work->push_back(value);
    return 0;
}

// Freezes a record and the data it holds, without recursion. Classes and modules
// a record refers to are left alone; already frozen values are not walked again.
void deep_freeze(mrb_state *mrb, mrb_value root) {
    std::vector<mrb_value> work{root};
    while (!work.empty()) {
        mrb_value v = work.back();
        work.pop_back();
        if (mrb_immediate_p(v)) continue;
        RBasic *b = mrb_basic_ptr(v);
        if (mrb_frozen_p(b)) continue;
        switch (mrb_type(v)) {
        case MRB_TT_STRING:
        case MRB_TT_PROC:
            freeze_flag(b);
            break;
        case MRB_TT_ARRAY:
            freeze_flag(b);
            for (mrb_int i = 0; i < RARRAY_LEN(v); ++i) work.push_back(RARRAY_PTR(v)[i]);
            break;
        case MRB_TT_HASH:
            freeze_flag(b);
            mrb_hash_foreach(mrb, mrb_hash_ptr(v), push_pair, &work);
            break;
        case MRB_TT_OBJECT:
            freeze_flag(b);
            mrb_iv_foreach(mrb, v, push_ivar, &work);
            break;
        default:
            break;
        }
    }
}

struct seal_walk {
    std::vector<RClass *> *work;
    std::vector<mrb_value> *data;
};

// Nested classes and modules are sealed in turn; any other constant's value (a
// prelude's tables) is frozen with what it holds. The same table holds the class's
// own variables (Nrc's records), which stay as they are.
int push_nested(mrb_state *mrb, mrb_sym name, mrb_value v, void *data) {
    auto *walk = static_cast<seal_walk *>(data);
    if (mrb_type(v) == MRB_TT_CLASS || mrb_type(v) == MRB_TT_MODULE) {
        walk->work->push_back(mrb_class_ptr(v));
        return 0;
    }
    mrb_int len = 0;
    const char *text = mrb_sym_name_len(mrb, name, &len);
    if (text && len > 0 && text[0] >= 'A' && text[0] <= 'Z') walk->data->push_back(v);
    return 0;
}

}  // namespace

extern "C" void nrc_vm_seal_prelude(mrb_state *mrb) {
    mrb_value nrc = nrc_module(mrb);
    if (mrb_nil_p(nrc)) return;
    // The method tables and constants of Nrc and every class and module inside it:
    // a source can neither redefine a check nor reopen a prelude class. The objects'
    // own variables (Nrc's records) stay writable for the preludes.
    // Nrc itself keeps the records in its own variables, and NotAField gains a method
    // for every method a source defines, so only their singletons are sealed.
    RClass *root = mrb_class_ptr(nrc);
    RClass *open_module = nullptr;
    mrb_sym not_a_field = mrb_intern_lit(mrb, "NotAField");
    if (mrb_const_defined_at(mrb, nrc, not_a_field)) {
        mrb_value m = mrb_const_get(mrb, nrc, not_a_field);
        if (mrb_type(m) == MRB_TT_MODULE) open_module = mrb_class_ptr(m);
    }
    if (!mrb_frozen_p(mrb_basic_ptr(mrb_singleton_class(mrb, nrc))) && mrb->ud)
        nrc_vm_keep_state(static_cast<nrc_vm *>(mrb->ud), nrc);
    std::vector<RClass *> work{root};
    std::vector<mrb_value> data;
    seal_walk walk{&work, &data};
    while (!work.empty()) {
        RClass *c = work.back();
        work.pop_back();
        RClass *single = mrb_class_ptr(mrb_singleton_class(mrb, mrb_obj_value(c)));
        if (mrb_frozen_p(single)) continue;
        mrb_iv_foreach(mrb, mrb_obj_value(c), push_nested, &walk);
        freeze_flag(reinterpret_cast<RBasic *>(single));
        if (c != root && c != open_module) freeze_flag(reinterpret_cast<RBasic *>(c));
    }
    for (mrb_value v : data) deep_freeze(mrb, v);
}

extern "C" int nrc_vm_guard_records(nrc_vm *vm, const char *file, nrc_diag *diag) {
    mrb_state *mrb = vm->mrb;
    mrb_value nrc = nrc_module(mrb);
    if (mrb_nil_p(nrc)) return 1;
    mrb_value records = mrb_iv_get(mrb, nrc, mrb_intern_lit(mrb, "@records"));
    mrb_value kept = vm->records_kept;
    mrb_int kept_count = mrb_array_p(kept) ? RARRAY_LEN(kept) : 0;
    // Something other than an array is the collector's to refuse, unless it replaced
    // declarations already made.
    if (!mrb_array_p(records)) {
        if (kept_count == 0) return 1;
        nrc_diag_set(diag, file, 1, 1, "E_DECL", "a source changed the declarations of an earlier source");
        return 0;
    }
    bool intact = RARRAY_LEN(records) >= kept_count;
    for (mrb_int i = 0; intact && i < kept_count; ++i)
        intact = mrb_obj_eq(mrb, RARRAY_PTR(records)[i], RARRAY_PTR(kept)[i]);
    if (!intact) {
        nrc_diag_set(diag, file, 1, 1, "E_DECL", "a source changed the declarations of an earlier source");
        return 0;
    }
    if (!nrc_vm_state_intact(vm, nrc)) {
        nrc_diag_set(diag, file, 1, 1, "E_DECL", "a source changed the compiler's own state");
        return 0;
    }
    if (!nrc_vm_languages_intact(vm, nrc, file)) {
        nrc_diag_set(diag, file, 1, 1, "E_DECL", "a source changed a language directive");
        return 0;
    }
    if (!nrc_vm_positions_made(vm, records, kept_count)) {
        nrc_diag_set(diag, file, 1, 1, "E_DECL", "a source changed the position of a declaration");
        return 0;
    }
    nrc_vm_locations_reset(vm);
    for (mrb_int i = kept_count; i < RARRAY_LEN(records); ++i) deep_freeze(mrb, RARRAY_PTR(records)[i]);
    int ai = mrb_gc_arena_save(mrb);
    mrb_value copy = mrb_ary_new_from_values(mrb, RARRAY_LEN(records), RARRAY_PTR(records));
    if (mrb_array_p(kept)) mrb_gc_unregister(mrb, kept);
    mrb_gc_register(mrb, copy);
    vm->records_kept = copy;
    mrb_gc_arena_restore(mrb, ai);
    return 1;
}
