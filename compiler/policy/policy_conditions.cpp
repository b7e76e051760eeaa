// The condition node table: every lowered tree of the model in one flat array, each in
// pre-order, so a node's index is below its children's and a subtree precedes its next
// sibling. Owners keep the index of their root.
#include <string.h>

#include "policy/policy_build.h"
#include "policy/work_stack.h"

bool append_item(nrc_policy_ctx *ctx, const nrc_policy_lowered *node, uint32_t *index) {
    if (ctx->failed) return false;
    if (!node || (node->child_count && !node->children)) {
        nrc_policy_internal(ctx, "missing policy condition tree");
        return false;
    }
    nrc_policy_model &model = ctx->result->model;
    if (model.condition_count >= (uint64_t{1} << 32)) {
        nrc_policy_internal(ctx, "policy condition index overflow");
        return false;
    }
    if (model.condition_count == ctx->condition_capacity) {
        size_t capacity = ctx->condition_capacity ? ctx->condition_capacity * 2 : 16;
        if (capacity < ctx->condition_capacity || capacity > SIZE_MAX / sizeof(nrc_policy_condition)) {
            nrc_policy_internal(ctx, "policy condition capacity overflow");
            return false;
        }
        auto *grown = static_cast<nrc_policy_condition *>(nrc_policy_alloc(ctx, capacity, sizeof(nrc_policy_condition)));
        if (!grown) return false;
        if (model.condition_count) memcpy(grown, model.conditions, model.condition_count * sizeof(nrc_policy_condition));
        model.conditions = grown;
        ctx->condition_capacity = capacity;
    }
    nrc_policy_condition item{};
    item.kind = nrc_policy_copy(ctx, node->kind, strlen(node->kind));
    item.child_count = node->child_count;
    if (node->child_count) {
        if (node->child_count > SIZE_MAX / sizeof(uint32_t)) {
            nrc_policy_internal(ctx, "policy condition size overflow");
            return false;
        }
        item.children = static_cast<uint32_t *>(nrc_policy_alloc(ctx, node->child_count, sizeof(uint32_t)));
    }
    if (node->leaf) {
        item.leaf = static_cast<nrc_policy_leaf *>(nrc_policy_alloc(ctx, 1, sizeof(nrc_policy_leaf)));
        if (item.leaf) {
            const nrc_policy_leaf &from = *node->leaf;
            item.leaf->field = nrc_policy_copy(ctx, from.field.bytes, from.field.length);
            item.leaf->op = nrc_policy_copy(ctx, from.op.bytes, from.op.length);
            item.leaf->value_count = from.value_count;
            item.leaf->values = nrc_policy_clone_values(ctx, from.values, from.value_count);
        }
    }
    if (ctx->failed) return false;
    *index = static_cast<uint32_t>(model.condition_count);
    model.conditions[model.condition_count++] = item;
    return true;
}

bool append_condition_tree(nrc_policy_ctx *ctx, const nrc_policy_lowered *root, uint32_t *index) {
    struct Frame {
        const nrc_policy_lowered *node;
        uint32_t at;
        uint64_t next;
    };
    uint32_t root_at = 0;
    if (!append_item(ctx, root, &root_at)) return false;
    nrc_work_stack<Frame> work;
    if (!work.push({root, root_at, 0})) {
        nrc_policy_internal(ctx, "out of memory");
        return false;
    }
    while (!work.empty()) {
        Frame &top = work.top();
        if (top.next == top.node->child_count) {
            work.pop();
            continue;
        }
        const nrc_policy_lowered *child = top.node->children[top.next];
        uint32_t parent = top.at;
        uint64_t slot = top.next++;
        uint32_t child_at = 0;
        if (!append_item(ctx, child, &child_at)) return false;
        ctx->result->model.conditions[parent].children[slot] = child_at;
        if (!work.push({child, child_at, 0})) {
            nrc_policy_internal(ctx, "out of memory");
            return false;
        }
    }
    *index = root_at;
    return true;
}

namespace {

// Takes the next tree of a list filled in the same owner order as it is consumed here.
bool append_next(nrc_policy_ctx *ctx, const nrc_policy_tree_list &trees, size_t *next, uint32_t *root) {
    if (*next >= trees.count) {
        nrc_policy_internal(ctx, "missing policy condition tree");
        return false;
    }
    return append_condition_tree(ctx, trees.items[(*next)++], root);
}

bool stopped(nrc_policy_ctx *ctx) {
    if (nrc_diag_has_error(ctx->diag) || (ctx->diag && ctx->diag->code)) ctx->failed = true;
    return ctx->failed;
}

}  // namespace

bool append_classifier_branches(nrc_policy_ctx *ctx) {
    if (stopped(ctx)) return false;
    nrc_policy_model &model = ctx->result->model;
    size_t next = 0;
    for (uint64_t c = 0; c < model.classifier_count; ++c)
        for (uint64_t v = 0; v < model.classifiers[c].value_count; ++v)
            if (!append_next(ctx, ctx->classifier_trees, &next, &model.classifiers[c].values[v].condition_root))
                return false;
    return true;
}

bool append_score_terms(nrc_policy_ctx *ctx) {
    if (stopped(ctx)) return false;
    nrc_policy_model &model = ctx->result->model;
    size_t next = 0;
    for (uint64_t s = 0; s < model.score_count; ++s)
        for (uint64_t t = 0; t < model.scores[s].term_count; ++t)
            if (!append_next(ctx, ctx->score_trees, &next, &model.scores[s].terms[t].condition_root)) return false;
    return true;
}

const nrc_pred *find_expression(nrc_policy_ctx *ctx, const nrc_pred *tree, int kind) {
    nrc_work_stack<const nrc_pred *> work;
    if (!tree || ctx->failed) return nullptr;
    bool memory = work.push(tree);
    while (memory && !work.empty()) {
        const nrc_pred *n = work.pop();
        const char *op = n->op ? n->op : "";
        bool category = strcmp(op, "in_category") == 0 || strcmp(op, "not in_category") == 0;
        bool match = false;
        switch (kind) {
        case NRC_FIND_APP: match = n->field && strcmp(n->field, "app") == 0 && !(n->kind == NRC_PRED_COMPARE && category); break;
        case NRC_FIND_NEGATED_OPERATOR:
            match = n->kind == NRC_PRED_COMPARE && strncmp(op, "not ", 4) == 0 && strcmp(op, "not in") != 0 &&
                    strcmp(op, "not map_has") != 0 && !category;
            break;
        case NRC_FIND_NOT: match = n->kind == NRC_PRED_NOT && strcmp(op, "not") == 0; break;
        default: break;
        }
        if (match) return n;
        if (n->right) memory = work.push(n->right);
        if (memory && n->left) memory = work.push(n->left);
    }
    if (!memory) nrc_policy_internal(ctx, "out of memory");
    return nullptr;
}
