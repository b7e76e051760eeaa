/*
 * The structural check of a network rule set. Everything is checked before anything is
 * published, so a consumer can walk an accepted set without checking it again: every index
 * lies inside its array, every node belongs to exactly one rule and is reached from its root
 * once, and every value belongs to exactly one leaf and fits the leaf's field and operation.
 */
#include "rules/net_rules_validate.h"

#include <cstring>
#include <new>
#include <vector>

#include "nv/nv_errno.h"

namespace {

constexpr uint32_t kNoRule = 0xffffffffu;

bool text_terminated(const char (&text)[32]) { return std::memchr(text, '\0', sizeof text) != nullptr; }

bool range_inside(uint32_t first, uint32_t count, uint32_t limit) {
    return first <= limit && count <= limit - first;
}

bool schedule_valid(const nv_net_rule &rule) {
    if (rule.schedule_enabled != 1) return true;
    if (static_cast<int8_t>(rule.schedule_days) < 1) return false;
    if (rule.schedule_start_minute > 1439 || rule.schedule_end_minute > 1439) return false;
    const int offset = rule.schedule_utc_offset_minutes;
    return offset % 60 == 0 && offset >= -1380 && offset <= 1380;
}

/* The bits of address after the first length bits, within its first bytes bytes, are 0. */
bool host_bits_clear(const uint8_t *address, unsigned length, unsigned bytes) {
    for (unsigned i = 0; i < bytes; i++) {
        const unsigned bit = i * 8;
        uint8_t host_mask = 0xff;
        if (length >= bit + 8)
            host_mask = 0;
        else if (length > bit)
            host_mask = static_cast<uint8_t>(0xff >> (length - bit));
        if ((address[i] & host_mask) != 0) return false;
    }
    return true;
}

bool value_fits(const nv_net_rule_node &leaf, const nv_net_rule_value &value) {
    const bool equality = leaf.operation == NV_NET_OP_EQ || leaf.operation == NV_NET_OP_NE;
    const bool ordering = leaf.operation >= NV_NET_OP_LT && leaf.operation <= NV_NET_OP_GE;
    switch (leaf.field) {
    case NV_NET_FIELD_SRC_ADDR:
    case NV_NET_FIELD_DST_ADDR:
        if (equality) return value.kind == NV_NET_VALUE_IPV4 || value.kind == NV_NET_VALUE_IPV6;
        if (leaf.operation != NV_NET_OP_IN_PREFIX) return false;
        if (value.kind == NV_NET_VALUE_IPV4_PREFIX)
            return value.prefix_length <= 32 && host_bits_clear(value.address, value.prefix_length, 4);
        if (value.kind == NV_NET_VALUE_IPV6_PREFIX)
            return value.prefix_length <= 128 && host_bits_clear(value.address, value.prefix_length, 16);
        return false;
    case NV_NET_FIELD_SRC_PORT:
    case NV_NET_FIELD_DST_PORT:
        return (equality || ordering) && value.kind == NV_NET_VALUE_PORT;
    case NV_NET_FIELD_PROTOCOL:
        return (equality || ordering) && value.kind == NV_NET_VALUE_PROTOCOL && value.number <= 255;
    default:
        return false;
    }
}

struct walk_state {
    std::vector<uint32_t> node_rule;   /* owning rule, or kNoRule */
    std::vector<uint8_t> node_level;   /* 0 until reached */
    std::vector<uint8_t> value_used;
};

bool leaf_valid(const nv_net_rule_set &set, const nv_net_rule_node &leaf, walk_state &state) {
    if (leaf.child_count != 0 || leaf.value_count == 0) return false;
    if (!range_inside(leaf.first_value, leaf.value_count, set.value_count)) return false;
    const bool ordering = leaf.operation >= NV_NET_OP_LT && leaf.operation <= NV_NET_OP_GE;
    if (ordering && leaf.value_count != 1) return false;
    for (uint32_t v = leaf.first_value; v < leaf.first_value + leaf.value_count; v++) {
        if (state.value_used[v]) return false;
        state.value_used[v] = 1;
        if (!value_fits(leaf, set.values[v])) return false;
    }
    return true;
}

bool group_valid(const nv_net_rule &rule, uint32_t index, const nv_net_rule_node &group, walk_state &state) {
    if (group.field != 0 || group.operation != 0 || group.value_count != 0) return false;
    if (group.child_count < 2) return false;
    const uint8_t level = state.node_level[index];
    if (level > NV_NET_RULES_MAX_GROUP_LEVEL) return false;
    /* Children lie after the group and inside the rule's own nodes. */
    const uint32_t rule_end = rule.root_node + rule.node_count;
    if (group.first_child <= index || !range_inside(group.first_child, group.child_count, rule_end)) return false;
    for (uint32_t c = group.first_child; c < group.first_child + group.child_count; c++) {
        if (state.node_level[c] != 0) return false;
        state.node_level[c] = static_cast<uint8_t>(level + 1);
    }
    return true;
}

bool rule_valid(const nv_net_rule_set &set, uint32_t rule_index, walk_state &state) {
    const nv_net_rule &rule = set.rules[rule_index];
    if (!text_terminated(rule.name) || !text_terminated(rule.text)) return false;
    if (rule.value_a < 0 || rule.value_b < 0) return false;
    if (!schedule_valid(rule)) return false;
    if (rule.node_count == 0 || !range_inside(rule.root_node, rule.node_count, set.node_count)) return false;
    const uint32_t end = rule.root_node + rule.node_count;
    for (uint32_t n = rule.root_node; n < end; n++) {
        if (state.node_rule[n] != kNoRule) return false;
        state.node_rule[n] = rule_index;
    }
    state.node_level[rule.root_node] = 1;
    for (uint32_t n = rule.root_node; n < end; n++) {
        if (state.node_level[n] == 0) return false; /* no parent reaches it */
        const nv_net_rule_node &node = set.nodes[n];
        if (node.reserved != 0) return false;
        switch (node.kind) {
        case NV_NET_NODE_ALL_OF:
        case NV_NET_NODE_ANY_OF:
            if (!group_valid(rule, n, node, state)) return false;
            break;
        case NV_NET_NODE_LEAF:
            if (!leaf_valid(set, node, state)) return false;
            break;
        default:
            return false;
        }
    }
    return true;
}

} /* namespace */

int net_rules_validate(const nv_net_rule_set *set) {
    if (set == nullptr) return -NV_EINVAL;
    if (set->rule_count > NV_NET_RULES_MAX_RULES || set->node_count > NV_NET_RULES_MAX_NODES ||
        set->value_count > NV_NET_RULES_MAX_VALUES)
        return -NV_EINVAL;
    if ((set->rule_count != 0 && set->rules == nullptr) || (set->node_count != 0 && set->nodes == nullptr) ||
        (set->value_count != 0 && set->values == nullptr))
        return -NV_EINVAL;
    walk_state state;
    try {
        state.node_rule.assign(set->node_count, kNoRule);
        state.node_level.assign(set->node_count, 0);
        state.value_used.assign(set->value_count, 0);
    } catch (const std::bad_alloc &) {
        return -NV_ENOMEM;
    }
    for (uint32_t r = 0; r < set->rule_count; r++)
        if (!rule_valid(*set, r, state)) return -NV_EINVAL;
    for (uint32_t n = 0; n < set->node_count; n++)
        if (state.node_rule[n] == kNoRule) return -NV_EINVAL;
    for (uint32_t v = 0; v < set->value_count; v++)
        if (!state.value_used[v]) return -NV_EINVAL;
    return 0;
}
