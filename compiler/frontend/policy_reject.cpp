// Whether the recorded declarations include policy-only ones: the presence test, and
// the refusal a signature compilation runs after each source.
#include <cstdio>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/variable.h>

#include "frontend/policy_ir.h"
#include "frontend/policy_kind.h"
#include "frontend/policy_reader.h"

namespace {

mrb_value recorded(mrb_state *mrb) {
    mrb_value records =
        mrb_iv_get(mrb, mrb_obj_value(mrb_module_get(mrb, "Nrc")), mrb_intern_lit(mrb, "@records"));
    if (!mrb_array_p(records)) mrb_raise(mrb, E_TYPE_ERROR, "policy prelude is not installed");
    return records;
}

// Index of the first policy-only record, or -1.
mrb_int first_policy_only(mrb_state *mrb, mrb_value records, int *kind) {
    if (RARRAY_LEN(records) == 0) return -1;
    nrc_policy_classes classes = nrc_policy_classes_get(mrb);
    for (mrb_int i = 0; mrb_array_p(records) && i < RARRAY_LEN(records); ++i) {
        *kind = nrc_policy_kind(mrb, classes, RARRAY_PTR(records)[i]);
        if (nrc_policy_only(*kind)) return i;
    }
    return -1;
}

mrb_value present_step(mrb_state *mrb, void *data) {
    auto *r = static_cast<policy_reader *>(data);
    int kind = -1;
    r->found = first_policy_only(mrb, recorded(mrb), &kind) >= 0;
    return mrb_nil_value();
}

mrb_value reject_step(mrb_state *mrb, void *data) {
    auto *r = static_cast<policy_reader *>(data);
    mrb_value records = recorded(mrb);
    int kind = -1;
    mrb_int i = first_policy_only(mrb, records, &kind);
    if (i < 0) return mrb_nil_value();
    mrb_value record = RARRAY_PTR(records)[i];
    nrc_policy_move(r, nrc_policy_position(r, mrb_iv_get(mrb, record, mrb_intern_lit(mrb, "@location"))));
    r->kind_name = nrc_policy_kind_name(kind);
    return mrb_nil_value();
}

bool missing_vm(mrb_state *mrb, nrc_diag *diag) {
    if (mrb) return false;
    nrc_diag_clear(diag);
    nrc_diag_set(diag, "<input>", 1, 1, "E_INTERNAL", "missing Ruby VM");
    return true;
}

}  // namespace

extern "C" {

int nrc_record_policy_present(mrb_state *mrb, uint8_t *found, nrc_diag *diag) {
    if (found) *found = 0;
    if (missing_vm(mrb, diag)) return 0;
    policy_reader r = nrc_policy_reader(mrb, nullptr, "<input>");
    if (!nrc_policy_protect(&r, present_step, &r, diag)) return 0;
    if (found) *found = r.found ? 1 : 0;
    return 1;
}

int nrc_record_reject_policy(mrb_state *mrb, nrc_diag *diag) {
    if (nrc_diag_has_error(diag)) return 0;
    if (missing_vm(mrb, diag)) return 0;
    // The position text lives only until the diagnostic has copied it.
    nrc_ir scratch{};
    policy_reader r = nrc_policy_reader(mrb, &scratch, "<input>");
    int result = nrc_policy_protect(&r, reject_step, &r, diag);
    if (result && r.kind_name) {
        char message[128];
        std::snprintf(message, sizeof message,
                      "%s requires policy compilation and cannot be compiled into an NVSG bundle", r.kind_name);
        nrc_diag_set(diag, r.file, r.line, r.column, "E577_unsupported_shape", message);
        result = 0;
    }
    nrc_ir_clear(&scratch);
    return result;
}

}  // extern "C"
