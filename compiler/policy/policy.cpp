#include "policy/policy.h"

#include <string.h>

#include "policy/policy_build.h"

namespace {

// Steps whose lowering is not built yet refuse declarations of their kind loudly, so a
// model never silently lacks something the source declared.
bool not_built(nrc_policy_ctx *ctx, int kind, const char *message) {
    if (ctx->failed) return false;
    if (ctx->registry[kind].count == 0) return true;
    nrc_policy_internal(ctx, message);
    return false;
}

bool lower_relabels(nrc_policy_ctx *ctx) {
    if (ctx->failed) return false;
    if (nrc_diag_has_error(ctx->diag)) {
        ctx->failed = true;
        return false;
    }
    return not_built(ctx, NRC_POLICY_RELABEL, "relabel lowering is not built yet");
}

bool diag_held(const nrc_diag *diag) { return diag && (diag->message || diag->code); }

}  // namespace

bool nrc_policy_load_categories(nrc_policy_ctx *ctx) { return !ctx->failed; }

bool nrc_policy_lower_maps(nrc_policy_ctx *ctx) {
    return not_built(ctx, NRC_POLICY_MAP, "map lowering is not built yet");
}

bool nrc_policy_lower_shapers(nrc_policy_ctx *ctx) {
    return not_built(ctx, NRC_POLICY_SHAPER, "shaper lowering is not built yet");
}

bool nrc_policy_lower_classifiers(nrc_policy_ctx *ctx) {
    return not_built(ctx, NRC_POLICY_CLASSIFIER, "classifier lowering is not built yet");
}

bool nrc_policy_lower_scores(nrc_policy_ctx *ctx) {
    return not_built(ctx, NRC_POLICY_SCORE, "score lowering is not built yet");
}

void nrc_policy_drop_unused_shapers(nrc_policy_ctx *) {}

bool nrc_policy_finish_maps(nrc_policy_ctx *ctx) { return !ctx->failed; }

bool nrc_policy_build(const nrc_policy_ir *module, const nrc_policy_inputs *inputs, nrc_policy_result *result,
                      nrc_diag *diag) {
    if (diag_held(diag)) return false;
    if (!inputs || !result || static_cast<const void *>(module) == static_cast<const void *>(result)) {
        nrc_diag_set(diag, nullptr, 0, 0, "E_INTERNAL", "invalid policy build arguments");
        return false;
    }
    if (result->arena.blocks || result->built == 1) {
        nrc_diag_set(diag, nullptr, 0, 0, "E_INTERNAL", "policy result must be cleared before reuse");
        return false;
    }
    nrc_policy_ctx ctx{};
    ctx.module = module;
    ctx.inputs = *inputs;
    ctx.result = result;
    ctx.diag = diag;
    result->built = 0;
    if (!module) {
        nrc_policy_add(&ctx, NRC_POLICY_ERROR, "E579", nullptr, 0, "cannot build a nil NVPolicy module");
        return false;
    }

    nrc_diag check{};
    if (!nrc_nvpc_validate_limits(&ctx.inputs.ceilings, &check)) {
        if (!check.file || !check.message || (check.code && strcmp(check.code, "E_INTERNAL") == 0)) {
            nrc_policy_internal(&ctx, check.message ? check.message : "out of memory");
        } else {
            nrc_policy_add(&ctx, NRC_POLICY_ERROR, "E576", nullptr, 0, "%s", check.message);
            ctx.inputs.ceilings = nrc_nvpc_default_limits();
        }
    }
    nrc_diag_clear(&check);
    if (diag_held(diag)) ctx.failed = true;
    if (ctx.failed) return false;

    bool (*const steps[])(nrc_policy_ctx *) = {
        nrc_policy_registry_init,   nrc_policy_load_vendor,       nrc_policy_load_categories,
        nrc_policy_lower_apps,      nrc_policy_build_resolver,    nrc_policy_lower_maps,
        nrc_policy_lower_chains,    nrc_policy_lower_shapers,     nrc_policy_lower_classifiers,
        nrc_policy_lower_scores,    lower_relabels,               lower_rules,
        append_classifier_branches, append_score_terms,
    };
    for (auto step : steps)
        if (!step(&ctx)) return false;
    nrc_policy_drop_unused_shapers(&ctx);
    if (ctx.failed || !nrc_policy_finish_maps(&ctx)) return false;

    result->built = nrc_policy_has_errors(&ctx) ? 0 : 1;
    return result->built == 1;
}

nrc_policy_result *nrc_policy_result_clear(nrc_policy_result *result) {
    if (!result) return result;
    nrc_ir_clear(&result->arena);
    memset(result, 0, sizeof *result);
    return result;
}
