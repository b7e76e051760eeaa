// Leaves of lowered conditions, and the engine ceilings a whole condition tree is held to.
#include <string.h>

#include <algorithm>

#include "policy/policy_build.h"
#include "policy/work_stack.h"

namespace {

// One note per value that repeats an earlier one; false when there was any. Repeats are
// found by sorting the value keys, then reported in value order.
bool report_repeats(nrc_policy_ctx *ctx, const char *file, uint64_t position, nrc_policy_str field,
                    const nrc_policy_value *values, size_t count) {
    auto *keys = static_cast<nrc_policy_str *>(nrc_policy_alloc(ctx, count, sizeof(nrc_policy_str)));
    auto *order = static_cast<size_t *>(nrc_policy_alloc(ctx, count, sizeof(size_t)));
    auto *repeat = static_cast<uint8_t *>(nrc_policy_alloc(ctx, count, 1));
    if (!keys || !order || !repeat) return false;
    for (size_t i = 0; i < count; ++i) {
        keys[i] = nrc_policy_value_key(ctx, &values[i]);
        order[i] = i;
    }
    if (ctx->failed) return false;
    std::sort(order, order + count, [keys](size_t a, size_t b) {
        int c = nrc_policy_compare(keys[a], keys[b]);
        return c != 0 ? c < 0 : a < b;
    });
    for (size_t i = 1; i < count; ++i)
        if (nrc_policy_equal(keys[order[i]], keys[order[i - 1]])) repeat[order[i]] = 1;
    bool ok = true;
    for (size_t i = 0; i < count; ++i) {
        if (!repeat[i]) continue;
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", file, position, "%s predicate contains a duplicate value",
                       field.bytes);
        ok = false;
    }
    return ok;
}

}  // namespace

nrc_policy_lowered *nrc_policy_make_leaf(nrc_policy_ctx *ctx, const char *file, uint64_t position,
                                         nrc_policy_str field, const char *op, const nrc_policy_value *values,
                                         size_t count) {
    if (ctx->failed) return nullptr;
    if (count == 0) {
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", file, position, "%s predicate must contain at least one value",
                       field.bytes);
        return nullptr;
    }
    bool ok = true;
    const uint32_t ceiling = ctx->inputs.ceilings.max_values_per_leaf;
    if (count > ceiling) {
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E576", file, position,
                       "%s predicate has %zu values; max_values_per_leaf is %u", field.bytes, count, ceiling);
        ok = false;
    }
    if (count > 1 && !report_repeats(ctx, file, position, field, values, count)) ok = false;
    if (!ok || ctx->failed) return nullptr;
    auto *node = static_cast<nrc_policy_lowered *>(nrc_policy_alloc(ctx, 1, sizeof(nrc_policy_lowered)));
    auto *leaf = static_cast<nrc_policy_leaf *>(nrc_policy_alloc(ctx, 1, sizeof(nrc_policy_leaf)));
    if (!node || !leaf) return nullptr;
    leaf->field = nrc_policy_copy(ctx, field.bytes, field.length);
    leaf->op = nrc_policy_copy(ctx, op, strlen(op));
    leaf->values = nrc_policy_clone_values(ctx, values, count);
    leaf->value_count = count;
    node->kind = "leaf";
    node->leaf = leaf;
    return ctx->failed ? nullptr : node;
}

bool nrc_policy_check_condition_limits(nrc_policy_ctx *ctx, const char *file, uint64_t position,
                                       const char *owner_kind, nrc_policy_str owner_name,
                                       const nrc_policy_lowered *root) {
    if (ctx->failed) return false;
    struct Frame {
        const nrc_policy_lowered *node;
        size_t depth;
    };
    nrc_work_stack<Frame> work;
    size_t leaves = 0, deepest = 0;
    bool memory = !root || work.push({root, 1});
    while (memory && !work.empty()) {
        Frame f = work.pop();
        if (f.depth > deepest) deepest = f.depth;
        if (!f.node->child_count) ++leaves;
        if (f.node->child_count && !f.node->children) {
            nrc_policy_internal(ctx, "missing policy condition tree");
            return false;
        }
        for (uint64_t i = 0; memory && i < f.node->child_count; ++i) {
            if (f.depth == SIZE_MAX) {
                nrc_policy_internal(ctx, "policy condition size overflow");
                return false;
            }
            memory = work.push({f.node->children[i], f.depth + 1});
        }
    }
    if (!memory) {
        nrc_policy_internal(ctx, "out of memory");
        return false;
    }
    const nrc_nvpc_limits &c = ctx->inputs.ceilings;
    bool ok = true;
    if (leaves > c.max_conditions_per_rule) {
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E576", file, position,
                       "%s %s has %zu condition leaves; max_conditions_per_rule is %u", owner_kind,
                       nrc_policy_quote(ctx, owner_name), leaves, c.max_conditions_per_rule);
        ok = false;
    }
    if (deepest > c.max_condition_depth) {
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E576", file, position,
                       "%s %s condition depth is %zu; max_condition_depth is %u", owner_kind,
                       nrc_policy_quote(ctx, owner_name), deepest, c.max_condition_depth);
        ok = false;
    }
    return ok && !ctx->failed;
}
