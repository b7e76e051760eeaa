#include "frontend/policy_ir.h"

#include <mruby/array.h>
#include <mruby/irep.h>
#include <mruby/variable.h>

#include "frontend/policy_reader.h"
#include "frontend/vm.h"

extern "C" const uint8_t nrc_prelude_policy[];

namespace {

const char kPolicyPrelude[] = "<policy-prelude>";

mrb_value install_step(mrb_state *mrb, void *data) {
    auto *r = static_cast<policy_reader *>(data);
    mrb_value nrc = mrb_obj_value(mrb_module_get(mrb, "Nrc"));
    mrb_value records = mrb_iv_get(mrb, nrc, mrb_intern_lit(mrb, "@records"));
    mrb_value installed = mrb_iv_get(mrb, nrc, mrb_intern_lit(mrb, "@policy_installed"));
    // The prelude redefines forms the sources use, so it must come before any of them
    // ran, and only once.
    if (!mrb_array_p(records) || RARRAY_LEN(records) != 0 || mrb_test(installed))
        mrb_raise(mrb, E_TYPE_ERROR, "install policy prelude once, before user declarations");
    mrb_iv_set(mrb, nrc, mrb_intern_lit(mrb, "@policy_mode"), mrb_bool_value(r->policy_mode));
    nrc_vm_load_irep(mrb, nrc_prelude_policy);
    if (!mrb->exc) mrb_iv_set(mrb, nrc, mrb_intern_lit(mrb, "@policy_installed"), mrb_true_value());
    return mrb_nil_value();
}

}  // namespace

extern "C" int nrc_record_policy_install(mrb_state *mrb, int policy_mode, nrc_diag *diag) {
    if (!mrb) {
        nrc_diag_clear(diag);
        nrc_diag_set(diag, "<input>", 1, 1, "E_INTERNAL", "missing Ruby VM");
        return 0;
    }
    policy_reader r = nrc_policy_reader(mrb, nullptr, kPolicyPrelude);
    r.policy_mode = policy_mode != 0;
    return nrc_policy_protect(&r, install_step, &r, diag);
}
