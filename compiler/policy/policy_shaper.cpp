// What rule lowering asks of the shapers: which action option keys are reserved for later,
// and the warning about shapers no rule names.
#include <string.h>

#include "policy/policy_build.h"

bool nrc_policy_shaper_key_unsupported(const char *key) {
    static const char *const kReserved[] = {"packet_rate", "max_connections", "dscp", "queue", "class"};
    if (!key) return false;
    for (const char *reserved : kReserved)
        if (strcmp(key, reserved) == 0) return true;
    return false;
}

void nrc_policy_warn_unused_shapers(nrc_policy_ctx *ctx) {
    const nrc_policy_decl_list &decls = ctx->registry[NRC_POLICY_SHAPER];
    for (size_t i = 0; i < decls.count && !ctx->failed; ++i) {
        const nrc_policy_decl *d = decls.items[i];
        auto *entry = static_cast<const nrc_policy_shaper_entry *>(
            nrc_policy_map_get(&ctx->shaper_map, nrc_policy_bytes(d->name)));
        if (!entry || entry->decl != d || !entry->valid || entry->named) continue;
        nrc_policy_add(ctx, NRC_POLICY_WARNING, "W574", d->pos.file, nrc_policy_position(d->pos),
                       "shaper %s is declared but no policy uses it", nrc_policy_quote(ctx, nrc_policy_bytes(d->name)));
    }
}
