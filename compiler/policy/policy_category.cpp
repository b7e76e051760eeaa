// Category and vendor values of conditions, and the gate that keeps NorRuby 1.4 reads out
// of older sources. Their lowering needs the vocabulary's categories and vendors, which a
// build does not take in yet: each refuses loudly instead of guessing.
#include "policy/policy_build.h"

bool nrc_policy_category_value(nrc_policy_ctx *ctx, const nrc_pred_literal *, nrc_policy_value *) {
    nrc_policy_internal(ctx, "category values are not built yet");
    return false;
}

bool nrc_policy_vendor_value(nrc_policy_ctx *ctx, const nrc_pred_literal *, nrc_policy_value *) {
    nrc_policy_internal(ctx, "vendor values are not built yet");
    return false;
}

bool nrc_policy_norruby_1_4(nrc_policy_ctx *ctx, const char *, uint64_t, const char *) {
    nrc_policy_internal(ctx, "the norruby 1.4 check is not built yet");
    return false;
}
