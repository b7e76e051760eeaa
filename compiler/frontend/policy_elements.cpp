#include "frontend/policy_elements.h"

#include <mruby/array.h>

#include "frontend/policy_reader.h"

bool nrc_policy_has_elements(mrb_value v, mrb_int count) {
    return mrb_array_p(v) && RARRAY_LEN(v) >= count;
}

void nrc_policy_require_elements(policy_reader *r, mrb_value v, mrb_int count) {
    mrb_state *mrb = r->mrb;
    if (!nrc_policy_has_elements(v, count))
        mrb_raise(mrb, E_TYPE_ERROR, "invalid policy declaration record");
}

mrb_value nrc_policy_element(policy_reader *r, mrb_value v, mrb_int i) {
    nrc_policy_require_elements(r, v, i + 1);
    return RARRAY_PTR(v)[i];
}
