#include <string.h>

#include "policy/policy_build.h"
#include "policy/sort.h"

namespace {

bool chain_less(void *data, uint64_t i, uint64_t j) {
    auto *chains = static_cast<nrc_policy_chain_record *>(data);
    return chains[i].position < chains[j].position;
}

void chain_swap(void *data, uint64_t i, uint64_t j) {
    auto *chains = static_cast<nrc_policy_chain_record *>(data);
    nrc_policy_chain_record t = chains[i];
    chains[i] = chains[j];
    chains[j] = t;
}

const char *chain_mode(const char *mode) {
    if (!mode) return nullptr;
    if (strcmp(mode, "first_match") == 0) return "first-match";
    if (strcmp(mode, "match_all") == 0) return "match-all";
    return nullptr;
}

}  // namespace

bool nrc_policy_lower_chains(nrc_policy_ctx *ctx) {
    if (ctx->failed) return false;
    const nrc_policy_decl_list &decls = ctx->registry[NRC_POLICY_CHAIN];
    const uint32_t ceiling = ctx->inputs.ceilings.max_chains;
    if (decls.count > ceiling) {
        const nrc_policy_decl *first = decls.items[0];
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E576", first->pos.file, nrc_policy_position(first->pos),
                       "NVPolicy declares %zu chains; max_chains is %u", decls.count, ceiling);
    }
    nrc_policy_strmap names, positions;
    if (!nrc_policy_map_init(ctx, &names, 0) || !nrc_policy_map_init(ctx, &positions, 0)) return false;
    nrc_policy_model &model = ctx->result->model;
    model.chains = static_cast<nrc_policy_chain_record *>(
        nrc_policy_alloc(ctx, decls.count, sizeof(nrc_policy_chain_record)));
    size_t count = 0;
    for (size_t n = 0; n < decls.count && !ctx->failed; ++n) {
        const nrc_policy_decl *d = decls.items[n];
        const char *file = d->pos.file;
        uint64_t at = nrc_policy_position(d->pos);
        nrc_policy_str name = nrc_policy_bytes(d->name);
        const char *qname = nrc_policy_quote(ctx, name);
        bool valid = true;
        if (!nrc_policy_valid_name(name)) {
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E575", file, at,
                           "policy_chain name %s must be 1..31 valid UTF-8 bytes without quote, backslash, CR, LF, or NUL",
                           qname);
            valid = false;
        }
        if (auto *earlier = static_cast<const nrc_policy_decl *>(nrc_policy_map_get(&names, name))) {
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E574", file, at, "policy_chain name %s was already declared at %s:%u:%u",
                           qname, nrc_policy_bytes(earlier->pos.file).bytes, earlier->pos.line, earlier->pos.column);
            valid = false;
        }
        int64_t position = d->chain.chain_position;
        if (!d->chain.has_chain_position) {
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", file, at, "policy_chain %s must declare position", qname);
            valid = false;
        } else if (position < INT32_MIN || position > INT32_MAX) {
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", file, at, "policy_chain %s position %lld does not fit signed 32-bit",
                           qname, static_cast<long long>(position));
            valid = false;
        } else {
            char key_bytes[8];
            for (int i = 0; i < 8; ++i) key_bytes[i] = static_cast<char>(static_cast<uint64_t>(position) >> (8 * i));
            nrc_policy_str key = {key_bytes, 8};
            if (auto *earlier = static_cast<const nrc_policy_decl *>(nrc_policy_map_get(&positions, key))) {
                nrc_policy_add(ctx, NRC_POLICY_ERROR, "E574", file, at, "policy_chain position %lld is already used by %s",
                               static_cast<long long>(position), nrc_policy_quote(ctx, nrc_policy_bytes(earlier->name)));
                valid = false;
            } else {
                nrc_policy_map_put(ctx, &positions, key, const_cast<nrc_policy_decl *>(d));
            }
        }
        const char *mode = chain_mode(d->chain.mode);
        if (!mode) {
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", file, at, "policy_chain %s mode must be first_match or match_all",
                           qname);
            valid = false;
        }
        if (!nrc_policy_map_get(&names, name)) nrc_policy_map_put(ctx, &names, name, const_cast<nrc_policy_decl *>(d));
        if (!valid || ctx->failed) continue;
        nrc_policy_chain_record &chain = model.chains[count++];
        chain.name = nrc_policy_copy(ctx, name.bytes, name.length);
        chain.position = static_cast<int32_t>(position);
        chain.mode = nrc_policy_copy(ctx, mode, strlen(mode));
    }
    if (ctx->failed) return false;
    nrc_sort_go(count, chain_less, chain_swap, model.chains);
    model.chain_count = count;
    if (!nrc_policy_map_init(ctx, &ctx->chain_map, count)) return false;
    for (size_t i = 0; i < count; ++i) {
        auto *index = static_cast<uint32_t *>(nrc_policy_alloc(ctx, 1, sizeof(uint32_t)));
        if (!index) return false;
        *index = static_cast<uint32_t>(i);
        if (!nrc_policy_map_put(ctx, &ctx->chain_map, model.chains[i].name, index)) return false;
    }
    return true;
}
