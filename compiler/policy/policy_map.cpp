// Map reads of conditions. Map declarations are not lowered yet, so a read cannot be
// checked against one: it refuses loudly instead of guessing.
#include "policy/policy_build.h"

nrc_policy_lowered *nrc_policy_map_leaf(nrc_policy_ctx *ctx, const nrc_pred *, const char *) {
    nrc_policy_internal(ctx, "map reads are not built yet");
    return nullptr;
}
