#include "frontend/prelude_code.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/irep.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "frontend/mruby_compat.h"
#include "frontend/vm.h"

namespace {

// Not a valid instance variable name, so no Ruby code can read, write or list it.
// Its value is [the exception itself, code, message], frozen: a copy of the exception
// (dup, clone) carries a mark that names another object, and re-initializing the
// exception changes neither the code nor the message reported.
const char kMark[] = "nrc prelude raise";

bool irep_less(const mrb_irep *a, const mrb_irep *b) { return std::less<const mrb_irep *>()(a, b); }

bool called_from_prelude(mrb_state *mrb) {
    auto *vm = static_cast<nrc_vm *>(mrb->ud);
    const mrb_callinfo *ci = mrb->c->ci;
    if (!vm || ci <= mrb->c->cibase) return false;
    const RProc *caller = ci[-1].proc;
    if (!caller || MRB_PROC_CFUNC_P(caller)) return false;
    return nrc_prelude_code_has(&vm->prelude, caller->body.irep) != 0;
}

mrb_value frozen_copy(mrb_state *mrb, mrb_value s) {
    if (!mrb_string_p(s)) return mrb_nil_value();
    mrb_value copy = mrb_str_dup(mrb, s);
    MRB_SET_FROZEN_FLAG(mrb_basic_ptr(copy));
    return copy;
}

mrb_value prelude_fail(mrb_state *mrb, mrb_value) {
    mrb_value args[2];
    mrb_get_args(mrb, "oo", &args[0], &args[1]);
    RClass *error = mrb_class_get_under(mrb, mrb_module_get(mrb, "Nrc"), "Error");
    mrb_value exc = mrb_obj_new(mrb, error, 2, args);
    if (called_from_prelude(mrb) && mrb_string_p(args[0])) {
        mrb_value mark[3] = {exc, frozen_copy(mrb, args[0]),
                             frozen_copy(mrb, nrc::mrb::exception_message(mrb, exc))};
        mrb_value held = mrb_ary_new_from_values(mrb, 3, mark);
        MRB_SET_FROZEN_FLAG(mrb_basic_ptr(held));
        mrb_iv_set(mrb, exc, mrb_intern(mrb, kMark, sizeof kMark - 1), held);
    }
    mrb_exc_raise(mrb, exc);
    return exc;  // not reached: this mruby's headers do not mark mrb_exc_raise noreturn in C++
}

}  // namespace

extern "C" {

int nrc_prelude_code_add(nrc_prelude_code *set, const mrb_irep *root) {
    if (!root) return 1;
    std::vector<const mrb_irep *> work{root};
    std::vector<const mrb_irep *> found;
    while (!work.empty()) {
        const mrb_irep *irep = work.back();
        work.pop_back();
        found.push_back(irep);
        for (uint16_t i = 0; i < irep->rlen; ++i)
            if (irep->reps[i]) work.push_back(irep->reps[i]);
    }
    size_t added = found.size();
    if (set->count + added > set->capacity) {
        size_t capacity = std::max(set->capacity * 2, set->count + added);
        auto *grown = static_cast<const mrb_irep **>(std::realloc(set->ireps, capacity * sizeof(mrb_irep *)));
        if (!grown) return 0;
        set->ireps = grown;
        set->capacity = capacity;
    }
    std::copy(found.begin(), found.end(), set->ireps + set->count);
    set->count += added;
    std::sort(set->ireps, set->ireps + set->count, irep_less);
    set->count = static_cast<size_t>(std::unique(set->ireps, set->ireps + set->count) - set->ireps);
    return 1;
}

int nrc_prelude_code_has(const nrc_prelude_code *set, const mrb_irep *irep) {
    if (!set->ireps || !irep) return 0;
    return std::binary_search(set->ireps, set->ireps + set->count, irep, irep_less) ? 1 : 0;
}

void nrc_prelude_code_free(nrc_prelude_code *set) {
    std::free(set->ireps);
    *set = nrc_prelude_code{};
}

void nrc_define_prelude_fail(mrb_state *mrb, RClass *nrc) {
    mrb_define_module_function(mrb, nrc, "fail", prelude_fail, MRB_ARGS_REQ(2));
}

int nrc_prelude_error(mrb_state *mrb, mrb_value exc, mrb_value *code, mrb_value *message) {
    if (mrb_immediate_p(exc) || mrb_type(exc) != MRB_TT_EXCEPTION) return 0;
    mrb_value held = mrb_iv_get(mrb, exc, mrb_intern(mrb, kMark, sizeof kMark - 1));
    if (!mrb_array_p(held) || RARRAY_LEN(held) != 3 || !mrb_obj_eq(mrb, RARRAY_PTR(held)[0], exc)) return 0;
    *code = RARRAY_PTR(held)[1];
    *message = RARRAY_PTR(held)[2];
    return 1;
}

}  // extern "C"
