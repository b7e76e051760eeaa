// Classifier reads of conditions. Classifier declarations are not lowered yet, so a read
// cannot be checked against one: the checks refuse loudly instead of guessing.
#include <string.h>

#include "policy/policy_build.h"

bool nrc_policy_classifier_field(const char *field) { return field && strncmp(field, "classifier.", 11) == 0; }

bool nrc_policy_classifier_declared(nrc_policy_ctx *ctx, const char *, uint64_t, const char *, bool *valid) {
    *valid = false;
    nrc_policy_internal(ctx, "classifier reads are not built yet");
    return false;
}

bool nrc_policy_classifier_value(nrc_policy_ctx *ctx, const char *, const nrc_pred_literal *, nrc_policy_value *) {
    nrc_policy_internal(ctx, "classifier values are not built yet");
    return false;
}
