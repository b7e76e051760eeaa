/* The network-rule check over arbitrary sets: three count bytes, then the rules, nodes and
 * values as raw records. Whatever the check accepts is walked from each root with no check of
 * its own: every index must lie inside its array, every node must be reached exactly once and
 * every value used by exactly one leaf, or the process aborts. */
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rules/net_rules_validate.h"

namespace {

struct walker {
    const nv_net_rule_set &set;
    std::vector<int> node_seen;
    std::vector<int> value_seen;

    void visit(uint32_t node, uint32_t level) {
        if (node >= set.node_count || level > 16) std::abort();
        node_seen[node]++;
        const nv_net_rule_node &n = set.nodes[node];
        if (n.kind == NV_NET_NODE_LEAF) {
            for (uint32_t v = 0; v < n.value_count; v++) {
                if (n.first_value + v >= set.value_count) std::abort();
                value_seen[n.first_value + v]++;
            }
            return;
        }
        if (n.child_count < 2) std::abort();
        for (uint32_t c = 0; c < n.child_count; c++) visit(n.first_child + c, level + 1);
    }
};

template <typename T> std::vector<T> take(const uint8_t *&data, size_t &size, uint32_t count) {
    std::vector<T> out(count == 0 ? 1 : count);
    const size_t bytes = std::min(size, size_t(count) * sizeof(T));
    std::memcpy(out.data(), data, bytes);
    data += bytes;
    size -= bytes;
    return out;
}

} /* namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const uint32_t rules = data[0] % 5, nodes = data[1] % 33, values = data[2] % 33;
    data += 3;
    size -= 3;
    const auto rule_array = take<nv_net_rule>(data, size, rules);
    const auto node_array = take<nv_net_rule_node>(data, size, nodes);
    const auto value_array = take<nv_net_rule_value>(data, size, values);
    nv_net_rule_set set{};
    set.rules = rule_array.data();
    set.nodes = node_array.data();
    set.values = value_array.data();
    set.rule_count = rules;
    set.node_count = nodes;
    set.value_count = values;
    if (net_rules_validate(&set) != 0) return 0;
    walker walk{set, std::vector<int>(nodes), std::vector<int>(values)};
    for (uint32_t r = 0; r < rules; r++) {
        if (std::memchr(set.rules[r].name, 0, 32) == nullptr || std::memchr(set.rules[r].text, 0, 32) == nullptr)
            std::abort();
        walk.visit(set.rules[r].root_node, 1);
    }
    for (int seen : walk.node_seen)
        if (seen != 1) std::abort();
    for (int seen : walk.value_seen)
        if (seen != 1) std::abort();
    return 0;
}
