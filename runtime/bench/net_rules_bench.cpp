/* Checking and publishing the largest rule set the runtime accepts (256 rules, 4096 nodes,
 * 16384 values), beside a plain copy of the same bytes: the ratio is what the check costs. */
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "nv/nv_net_rules.h"
#include "rules/net_rules_validate.h"

namespace {

/* Each rule: an any-of root over 15 port leaves; the first leaf holds 8 values, the others 4. */
struct maximal_set {
    std::vector<nv_net_rule> rules;
    std::vector<nv_net_rule_node> nodes;
    std::vector<nv_net_rule_value> values;
    nv_net_rule_set header{};

    maximal_set() {
        for (uint32_t r = 0; r < NV_NET_RULES_MAX_RULES; r++) {
            nv_net_rule rule{};
            std::strcpy(rule.name, "rule");
            rule.schedule_enabled = 1;
            rule.schedule_days = 0x7f;
            rule.schedule_end_minute = 1439;
            rule.root_node = static_cast<uint32_t>(nodes.size());
            rule.node_count = 16;
            rules.push_back(rule);
            nodes.push_back(nv_net_rule_node{NV_NET_NODE_ANY_OF, 0, 0, 0, rule.root_node + 1, 15, 0, 0});
            for (uint32_t l = 0; l < 15; l++) {
                const uint32_t count = l == 0 ? 8 : 4;
                nodes.push_back(nv_net_rule_node{NV_NET_NODE_LEAF, NV_NET_FIELD_DST_PORT, NV_NET_OP_EQ, 0, 0, 0,
                                                 static_cast<uint32_t>(values.size()), count});
                for (uint32_t v = 0; v < count; v++)
                    values.push_back(nv_net_rule_value{NV_NET_VALUE_PORT, 0, static_cast<uint16_t>(values.size()), {}});
            }
        }
        header.rules = rules.data();
        header.nodes = nodes.data();
        header.values = values.data();
        header.rule_count = static_cast<uint32_t>(rules.size());
        header.node_count = static_cast<uint32_t>(nodes.size());
        header.value_count = static_cast<uint32_t>(values.size());
    }
    size_t bytes() const {
        return rules.size() * sizeof(nv_net_rule) + nodes.size() * sizeof(nv_net_rule_node) +
               values.size() * sizeof(nv_net_rule_value);
    }
};

void BM_NetRulesValidateMaximal(benchmark::State &state) {
    maximal_set set;
    if (set.values.size() != NV_NET_RULES_MAX_VALUES || net_rules_validate(&set.header) != 0) {
        state.SkipWithError("the maximal set is not what it should be");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(net_rules_validate(&set.header));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set.bytes()));
}
BENCHMARK(BM_NetRulesValidateMaximal);

/* Alternating two sets so every publication is a real change: check, copy and swap. */
void BM_NetRulesPublishMaximal(benchmark::State &state) {
    maximal_set a, b;
    b.values.back().number++;
    for (auto _ : state) {
        benchmark::DoNotOptimize(nv_net_rules_publish(&a.header, 1));
        benchmark::DoNotOptimize(nv_net_rules_publish(&b.header, 1));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
    nv_net_rules_publish(nullptr, 0);
}
BENCHMARK(BM_NetRulesPublishMaximal);

/* The floor: copying the set's bytes once. */
void BM_NetRulesCopyMaximal(benchmark::State &state) {
    maximal_set set;
    std::vector<unsigned char> out(set.bytes());
    for (auto _ : state) {
        unsigned char *p = out.data();
        std::memcpy(p, set.rules.data(), set.rules.size() * sizeof(nv_net_rule));
        p += set.rules.size() * sizeof(nv_net_rule);
        std::memcpy(p, set.nodes.data(), set.nodes.size() * sizeof(nv_net_rule_node));
        p += set.nodes.size() * sizeof(nv_net_rule_node);
        std::memcpy(p, set.values.data(), set.values.size() * sizeof(nv_net_rule_value));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set.bytes()));
}
BENCHMARK(BM_NetRulesCopyMaximal);

} /* namespace */
