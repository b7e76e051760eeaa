/* Network rules: the structural check case by case, publication and generations, withdrawal of
 * a disabled owner's rules, consumers against publishers on several threads, and the
 * resources provider point. */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nv/nv_errno.h"
#include "nv/nv_net_rules.h"
#include "nv/nv_resources.h"
#include "rules/net_rules_owner.h"
#include "rules/net_rules_validate.h"

namespace {

/* A rule set the test owns, with the header pointing at its vectors. */
struct rule_set {
    std::vector<nv_net_rule> rules;
    std::vector<nv_net_rule_node> nodes;
    std::vector<nv_net_rule_value> values;
    nv_net_rule_set header{};

    const nv_net_rule_set *get() {
        header.rules = rules.data();
        header.nodes = nodes.data();
        header.values = values.data();
        header.rule_count = static_cast<uint32_t>(rules.size());
        header.node_count = static_cast<uint32_t>(nodes.size());
        header.value_count = static_cast<uint32_t>(values.size());
        return &header;
    }
};

nv_net_rule rule(uint32_t root, uint32_t count) {
    nv_net_rule r{};
    std::strcpy(r.name, "block-games");
    std::strcpy(r.text, "kids");
    r.root_node = root;
    r.node_count = count;
    return r;
}

nv_net_rule_node group(uint8_t kind, uint32_t first_child, uint32_t children) {
    return nv_net_rule_node{kind, 0, 0, 0, first_child, children, 0, 0};
}

nv_net_rule_node leaf(uint8_t field, uint8_t operation, uint32_t first_value, uint32_t values) {
    return nv_net_rule_node{NV_NET_NODE_LEAF, field, operation, 0, 0, 0, first_value, values};
}

nv_net_rule_value ipv4_prefix(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t length) {
    nv_net_rule_value v{NV_NET_VALUE_IPV4_PREFIX, length, 0, {}};
    v.address[0] = a;
    v.address[1] = b;
    v.address[2] = c;
    v.address[3] = d;
    return v;
}

nv_net_rule_value port(uint16_t number) { return nv_net_rule_value{NV_NET_VALUE_PORT, 0, number, {}}; }

/* One rule: all-of(source in 10.0.0.0/8, destination port 443 or 8443). */
rule_set sample() {
    rule_set s;
    s.rules = {rule(0, 3)};
    s.nodes = {group(NV_NET_NODE_ALL_OF, 1, 2), leaf(NV_NET_FIELD_SRC_ADDR, NV_NET_OP_IN_PREFIX, 0, 1),
               leaf(NV_NET_FIELD_DST_PORT, NV_NET_OP_EQ, 1, 2)};
    s.values = {ipv4_prefix(10, 0, 0, 0, 8), port(443), port(8443)};
    return s;
}

struct validation_case {
    const char *what;
    std::function<void(rule_set &)> change;
    int expected;
};

void PrintTo(const validation_case &c, std::ostream *os) { *os << c.what; }

class NetRulesValidation : public ::testing::TestWithParam<validation_case> {};

TEST_P(NetRulesValidation, JudgesTheWholeSet) {
    rule_set s = sample();
    GetParam().change(s);
    EXPECT_EQ(net_rules_validate(s.get()), GetParam().expected) << GetParam().what;
}

const validation_case kCases[] = {
    {"equality with two values", [](rule_set &) {}, 0},
    {"ordering with two values", [](rule_set &s) { s.nodes[2].operation = NV_NET_OP_GE; }, -NV_EINVAL},
    {"ordering with one value",
     [](rule_set &s) {
         s.nodes[2] = leaf(NV_NET_FIELD_DST_PORT, NV_NET_OP_LT, 1, 1);
         s.values.pop_back();
     },
     0},
    {"/24 with a host byte", [](rule_set &s) { s.values[0] = ipv4_prefix(192, 168, 1, 7, 24); }, -NV_EINVAL},
    {"/24 on its network", [](rule_set &s) { s.values[0] = ipv4_prefix(192, 168, 1, 0, 24); }, 0},
    {"/0 with an address", [](rule_set &s) { s.values[0] = ipv4_prefix(0, 0, 0, 1, 0); }, -NV_EINVAL},
    {"/0 all zero", [](rule_set &s) { s.values[0] = ipv4_prefix(0, 0, 0, 0, 0); }, 0},
    {"/33", [](rule_set &s) { s.values[0] = ipv4_prefix(10, 0, 0, 0, 33); }, -NV_EINVAL},
    {"/20 with bit 21 set", [](rule_set &s) { s.values[0] = ipv4_prefix(10, 0, 8, 0, 20); }, -NV_EINVAL},
    {"IPv6 /64 with a host bit",
     [](rule_set &s) {
         s.values[0] = nv_net_rule_value{NV_NET_VALUE_IPV6_PREFIX, 64, 0, {0x20, 0x01}};
         s.values[0].address[15] = 1;
     },
     -NV_EINVAL},
    {"IPv6 /64", [](rule_set &s) { s.values[0] = nv_net_rule_value{NV_NET_VALUE_IPV6_PREFIX, 64, 0, {0x20, 1}}; },
     0},
    {"an address with the prefix operation",
     [](rule_set &s) { s.values[0] = nv_net_rule_value{NV_NET_VALUE_IPV4, 0, 0, {10, 0, 0, 1}}; }, -NV_EINVAL},
    {"a prefix with equality", [](rule_set &s) { s.nodes[1].operation = NV_NET_OP_EQ; }, -NV_EINVAL},
    {"a port value on the protocol field", [](rule_set &s) { s.nodes[2].field = NV_NET_FIELD_PROTOCOL; },
     -NV_EINVAL},
    {"protocol 256",
     [](rule_set &s) {
         s.nodes[2].field = NV_NET_FIELD_PROTOCOL;
         s.values[1] = nv_net_rule_value{NV_NET_VALUE_PROTOCOL, 0, 6, {}};
         s.values[2] = nv_net_rule_value{NV_NET_VALUE_PROTOCOL, 0, 256, {}};
     },
     -NV_EINVAL},
    {"unknown field", [](rule_set &s) { s.nodes[2].field = 8; }, -NV_EINVAL},
    {"unknown operation", [](rule_set &s) { s.nodes[2].operation = 7; }, -NV_EINVAL},
    {"unknown kind", [](rule_set &s) { s.nodes[2].kind = 4; }, -NV_EINVAL},
    {"reserved byte", [](rule_set &s) { s.nodes[1].reserved = 1; }, -NV_EINVAL},
    {"a group of one", [](rule_set &s) { s.nodes[0].child_count = 1; s.rules[0].node_count = 2;
                                          s.nodes.pop_back(); s.values.resize(1); }, -NV_EINVAL},
    {"a group with a field", [](rule_set &s) { s.nodes[0].field = 3; }, -NV_EINVAL},
    {"a leaf with a child", [](rule_set &s) { s.nodes[1].child_count = 1; }, -NV_EINVAL},
    {"a leaf without values", [](rule_set &s) { s.nodes[2].value_count = 0; s.values.pop_back(); s.values.pop_back(); },
     -NV_EINVAL},
    {"a value shared by two leaves", [](rule_set &s) { s.nodes[2].first_value = 0; s.nodes[2].value_count = 1; },
     -NV_EINVAL},
    {"an unused value", [](rule_set &s) { s.values.push_back(port(22)); }, -NV_EINVAL},
    {"values past the array", [](rule_set &s) { s.nodes[2].value_count = 3; }, -NV_EINVAL},
    {"an unreachable node",
     [](rule_set &s) {
         s.nodes.push_back(leaf(NV_NET_FIELD_SRC_PORT, NV_NET_OP_EQ, 3, 1));
         s.values.push_back(port(22));
         s.rules[0].node_count = 4;
     },
     -NV_EINVAL},
    {"a node outside every rule",
     [](rule_set &s) {
         s.nodes.push_back(leaf(NV_NET_FIELD_SRC_PORT, NV_NET_OP_EQ, 3, 1));
         s.values.push_back(port(22));
     },
     -NV_EINVAL},
    {"a child before its group",
     [](rule_set &s) {
         s.nodes = {leaf(NV_NET_FIELD_SRC_ADDR, NV_NET_OP_IN_PREFIX, 0, 1), group(NV_NET_NODE_ANY_OF, 0, 2),
                    leaf(NV_NET_FIELD_DST_PORT, NV_NET_OP_EQ, 1, 2)};
         s.rules[0].root_node = 1;
     },
     -NV_EINVAL},
    {"children past the rule", [](rule_set &s) { s.rules[0].node_count = 2; s.rules.push_back(rule(2, 1)); },
     -NV_EINVAL},
    {"nodes shared by two rules", [](rule_set &s) { s.rules.push_back(rule(1, 1)); }, -NV_EINVAL},
    {"a second rule of its own",
     [](rule_set &s) {
         s.rules.push_back(rule(3, 1));
         s.nodes.push_back(leaf(NV_NET_FIELD_PROTOCOL, NV_NET_OP_NE, 3, 1));
         s.values.push_back(nv_net_rule_value{NV_NET_VALUE_PROTOCOL, 0, 17, {}});
     },
     0},
    {"a rule without nodes", [](rule_set &s) { s.rules.push_back(rule(3, 0)); }, -NV_EINVAL},
    {"a root past the nodes", [](rule_set &s) { s.rules[0].root_node = 0xffffffffu; }, -NV_EINVAL},
    {"a name without NUL", [](rule_set &s) { std::memset(s.rules[0].name, 'x', 32); }, -NV_EINVAL},
    {"a text without NUL", [](rule_set &s) { std::memset(s.rules[0].text, 'x', 32); }, -NV_EINVAL},
    {"a negative number", [](rule_set &s) { s.rules[0].value_b = -1; }, -NV_EINVAL},
    {"days 0", [](rule_set &s) { s.rules[0].schedule_enabled = 1; }, -NV_EINVAL},
    {"days 0x80",
     [](rule_set &s) {
         s.rules[0].schedule_enabled = 1;
         s.rules[0].schedule_days = 0x80;
     },
     -NV_EINVAL},
    {"a full schedule",
     [](rule_set &s) {
         s.rules[0].schedule_enabled = 1;
         s.rules[0].schedule_days = 127;
         s.rules[0].schedule_start_minute = 1439;
         s.rules[0].schedule_utc_offset_minutes = -1380;
     },
     0},
    {"minute 1440",
     [](rule_set &s) {
         s.rules[0].schedule_enabled = 1;
         s.rules[0].schedule_days = 1;
         s.rules[0].schedule_end_minute = 1440;
     },
     -NV_EINVAL},
    {"offset 90",
     [](rule_set &s) {
         s.rules[0].schedule_enabled = 1;
         s.rules[0].schedule_days = 1;
         s.rules[0].schedule_utc_offset_minutes = 90;
     },
     -NV_EINVAL},
    {"offset 1440",
     [](rule_set &s) {
         s.rules[0].schedule_enabled = 1;
         s.rules[0].schedule_days = 1;
         s.rules[0].schedule_utc_offset_minutes = 1440;
     },
     -NV_EINVAL},
    {"a schedule that does not apply",
     [](rule_set &s) {
         s.rules[0].schedule_days = 0;
         s.rules[0].schedule_start_minute = 5000;
         s.rules[0].schedule_utc_offset_minutes = 90;
     },
     0},
};

std::string case_name(const ::testing::TestParamInfo<validation_case> &info) {
    std::string name;
    for (const char *p = info.param.what; *p != '\0'; p++) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, NetRulesValidation, ::testing::ValuesIn(kCases), case_name);

TEST(NetRulesValidationDepth, FifteenGroupLevelsAndNoMore) {
    /* Group g at index 2g holds its leaf (2g+1) and the next group (2g+2)... */
    auto chain = [](uint32_t groups) {
        rule_set s;
        for (uint32_t g = 0; g < groups; g++) {
            const uint32_t at = 2 * g;
            s.nodes.push_back(group(NV_NET_NODE_ALL_OF, at + 1, 2));
            s.nodes.push_back(leaf(NV_NET_FIELD_DST_PORT, NV_NET_OP_EQ, g, 1));
        }
        /* ...and the last group's second child is one more leaf. */
        s.nodes.push_back(leaf(NV_NET_FIELD_SRC_PORT, NV_NET_OP_EQ, groups, 1));
        s.values.assign(groups + 1, port(53));
        s.rules = {rule(0, static_cast<uint32_t>(s.nodes.size()))};
        return s;
    };
    rule_set fifteen = chain(15), sixteen = chain(16);
    EXPECT_EQ(net_rules_validate(fifteen.get()), 0);
    EXPECT_EQ(net_rules_validate(sixteen.get()), -NV_EINVAL);
}

TEST(NetRulesValidationLimits, CountsAtAndOverTheirLimits) {
    rule_set s;
    for (uint32_t r = 0; r < NV_NET_RULES_MAX_RULES; r++) {
        s.rules.push_back(rule(r, 1));
        s.nodes.push_back(leaf(NV_NET_FIELD_PROTOCOL, NV_NET_OP_EQ, r, 1));
        s.values.push_back(nv_net_rule_value{NV_NET_VALUE_PROTOCOL, 0, 6, {}});
    }
    EXPECT_EQ(net_rules_validate(s.get()), 0);
    s.rules.push_back(rule(0, 1));
    EXPECT_EQ(net_rules_validate(s.get()), -NV_EINVAL);
    rule_set big = sample();
    big.get();
    big.header.value_count = NV_NET_RULES_MAX_VALUES + 1;
    EXPECT_EQ(net_rules_validate(&big.header), -NV_EINVAL);
    big.get();
    big.header.nodes = nullptr;
    EXPECT_EQ(net_rules_validate(&big.header), -NV_EINVAL);
    EXPECT_EQ(net_rules_validate(nullptr), -NV_EINVAL);
}

/* Publication state is process-wide: each scenario runs in a child of its own. */
void in_fresh_process(const std::function<void()> &body) {
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(NetRulesPublish, NullFirstIsTheEmptySetAtGenerationOne) {
    in_fresh_process([] {
        EXPECT_EQ(nv_net_rules_acquire(), nullptr);
        EXPECT_EQ(nv_net_rules_generation(), 0u);
        EXPECT_EQ(nv_net_rules_publish(nullptr, 7), 0);
        EXPECT_EQ(nv_net_rules_generation(), 1u);
        const nv_net_rule_set *set = nv_net_rules_acquire();
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->rule_count, 0u);
        EXPECT_EQ(set->owner, 0u);
        EXPECT_EQ(set->generation, 1u);
        nv_net_rules_release(set);
        nv_net_rules_release(nullptr);
    });
}

TEST(NetRulesPublish, OnlyARealChangeRaisesTheGeneration) {
    in_fresh_process([] {
        rule_set s = sample();
        ASSERT_EQ(nv_net_rules_publish(s.get(), 1), 0);
        EXPECT_EQ(nv_net_rules_generation(), 1u);
        ASSERT_EQ(nv_net_rules_publish(s.get(), 2), 0);
        EXPECT_EQ(nv_net_rules_generation(), 1u);
        const nv_net_rule_set *first = nv_net_rules_acquire();
        EXPECT_EQ(first->owner, 2u); /* the owner follows the latest publisher */
        s.values[2].number = 8444;
        ASSERT_EQ(nv_net_rules_publish(s.get(), 2), 0);
        EXPECT_EQ(nv_net_rules_generation(), 2u);
        /* the set acquired before is the publisher's copy, unchanged by later publications */
        EXPECT_EQ(first->values[2].number, 8443);
        EXPECT_EQ(first->generation, 1u);
        nv_net_rules_release(first);
        s.nodes[2].operation = NV_NET_OP_LT; /* invalid: nothing changes */
        EXPECT_EQ(nv_net_rules_publish(s.get(), 2), -NV_EINVAL);
        EXPECT_EQ(nv_net_rules_generation(), 2u);
        const nv_net_rule_set *now = nv_net_rules_acquire();
        EXPECT_EQ(now->values[2].number, 8444);
        EXPECT_EQ(now->rule_count, 1u);
        nv_net_rules_release(now);
        rule_set none;
        ASSERT_EQ(nv_net_rules_publish(none.get(), 2), 0); /* no rules: the empty set */
        EXPECT_EQ(nv_net_rules_generation(), 3u);
        ASSERT_EQ(nv_net_rules_publish(nullptr, 2), 0);
        EXPECT_EQ(nv_net_rules_generation(), 3u);
    });
}

TEST(NetRulesPublish, ADisabledOwnersRulesAreWithdrawn) {
    in_fresh_process([] {
        const char policy_id[32] = "policy";
        const char other_id[32] = "filter";
        const uint64_t policy = reinterpret_cast<uintptr_t>(policy_id);
        rule_set s = sample();
        ASSERT_EQ(nv_net_rules_publish(s.get(), policy), 0);
        const nv_net_rule_set *held = nv_net_rules_acquire();
        nv_net_rules_owner_set_enabled_internal(other_id, 0); /* not the owner: nothing changes */
        EXPECT_EQ(nv_net_rules_generation(), 1u);
        nv_net_rules_owner_set_enabled_internal(policy_id, 0);
        EXPECT_EQ(nv_net_rules_generation(), 2u);
        const nv_net_rule_set *now = nv_net_rules_acquire();
        EXPECT_EQ(now->rule_count, 0u);
        nv_net_rules_release(now);
        /* the consumer's set stays readable until it lets go */
        EXPECT_EQ(held->rule_count, 1u);
        EXPECT_STREQ(held->rules[0].name, "block-games");
        nv_net_rules_release(held);
        /* while disabled its publications yield the empty set */
        ASSERT_EQ(nv_net_rules_publish(s.get(), policy), 0);
        EXPECT_EQ(nv_net_rules_generation(), 2u);
        nv_net_rules_owner_set_enabled_internal(policy_id, 1);
        ASSERT_EQ(nv_net_rules_publish(s.get(), policy), 0);
        EXPECT_EQ(nv_net_rules_generation(), 3u);
        now = nv_net_rules_acquire();
        EXPECT_EQ(now->owner, policy);
        EXPECT_EQ(now->rule_count, 1u);
        nv_net_rules_release(now);
    });
}

TEST(NetRulesPublish, ConsumersAcquireWhilePublishersReplace) {
    in_fresh_process([] {
        std::atomic<bool> stop{false};
        std::vector<std::thread> consumers;
        for (int t = 0; t < 3; t++)
            consumers.emplace_back([&] {
                uint64_t last = 0;
                while (!stop.load()) {
                    const nv_net_rule_set *set = nv_net_rules_acquire();
                    if (set == nullptr) continue;
                    EXPECT_GE(set->generation, last);
                    last = set->generation;
                    if (set->rule_count != 0) {
                        /* every set seen is whole: its two ports agree */
                        EXPECT_EQ(set->values[1].number + 1, set->values[2].number);
                    }
                    nv_net_rules_release(set);
                }
            });
        const char owner_id[32] = "policy";
        for (uint16_t i = 0; i < 2000; i++) {
            rule_set s = sample();
            s.values[1].number = i;
            s.values[2].number = static_cast<uint16_t>(i + 1);
            ASSERT_EQ(nv_net_rules_publish(i % 7 == 0 ? nullptr : s.get(), reinterpret_cast<uintptr_t>(owner_id)), 0);
            if (i % 13 == 0) nv_net_rules_owner_set_enabled_internal(owner_id, i % 2);
        }
        stop.store(true);
        for (auto &c : consumers) c.join();
    });
}

struct feed {
    std::atomic<int> calls{0};
    size_t answer = 0;
    static size_t drain(void *context, void *records, size_t capacity) {
        auto *f = static_cast<feed *>(context);
        f->calls++;
        std::memset(records, 0xab, capacity);
        return f->answer;
    }
    static size_t other(void *, void *, size_t) { return 0; }
};

TEST(ResourcesProvider, OneProviderDrainedThroughTheRuntime) {
    in_fresh_process([] {
        feed f, g;
        unsigned char buffer[8];
        EXPECT_EQ(nv_resources_drain_internal(buffer, sizeof buffer), 0u); /* no provider */
        EXPECT_EQ(nv_resources_provider_register(nullptr, &f), -NV_EINVAL);
        ASSERT_EQ(nv_resources_provider_register(feed::drain, &f), 0);
        EXPECT_EQ(nv_resources_provider_register(feed::other, &g), -NV_EBUSY);
        f.answer = 3;
        EXPECT_EQ(nv_resources_drain_internal(buffer, sizeof buffer), 3u);
        f.answer = 99; /* a provider that claims more than it was given is held to capacity */
        EXPECT_EQ(nv_resources_drain_internal(buffer, sizeof buffer), sizeof buffer);
        EXPECT_EQ(nv_resources_drain_internal(nullptr, 4), 0u);
        EXPECT_EQ(nv_resources_drain_internal(buffer, 0), 0u);
        EXPECT_EQ(f.calls.load(), 2);
        nv_resources_provider_unregister(feed::drain, &g); /* wrong context: stays */
        nv_resources_provider_unregister(feed::other, &f); /* wrong function: stays */
        EXPECT_EQ(nv_resources_provider_register(feed::other, &g), -NV_EBUSY);
        nv_resources_provider_unregister(feed::drain, &f);
        EXPECT_EQ(nv_resources_drain_internal(buffer, sizeof buffer), 0u);
        EXPECT_EQ(nv_resources_provider_register(feed::other, &g), 0);
    });
}

} /* namespace */
