// The encoder's preparation: tree shapes as the bounds see them, flattening and
// breadth-first layout, canonical orders, schedules in rule order, classifier and map
// reads, and the refusals of every preparation step.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "nvpc_model_fixture.h"

namespace {

struct Refusal {
    const char *name;
    std::function<void(NvpcModel &)> make;
    std::string message;
};

void expect_refusals(const std::vector<Refusal> &cases) {
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        NvpcModel m;
        c.make(m);
        NvpcBuilt b = nvpc_build(m);
        EXPECT_FALSE(b.ok);
        EXPECT_EQ(b.message, c.message);
        EXPECT_EQ(b.code, "");
        EXPECT_TRUE(b.bytes.empty());
    }
}

TEST(NvpcPrepare, TreeShapesAreCheckedOwnerByOwner) {
    expect_refusals({
        {"two rules sharing a node",
         [](NvpcModel &m) {
             uint32_t c = m.chain("main", 1);
             uint32_t shared = m.port(80);
             m.rule("a", c, 1, m.all({shared, m.port(81)}));
             m.rule("b", c, 2, m.any({shared, m.port(82)}));
         },
         "nvpolicy: rule \"b\": condition 0 has more than one owner or incoming edge"},
        {"33 leaves under one or",
         [](NvpcModel &m) {
             uint32_t c = m.chain("main", 1);
             std::vector<uint32_t> leaves;
             for (int i = 0; i < 33; ++i) leaves.push_back(m.port(i));
             m.rule("wide", c, 1, m.any(leaves));
         },
         "nvpolicy: rule \"wide\": condition tree exceeds compiled leaf limit 32"},
        {"nine levels",
         [](NvpcModel &m) {
             uint32_t c = m.chain("main", 1);
             uint32_t node = m.port(1);
             for (int level = 0; level < 8; ++level)
                 node = level % 2 ? m.all({m.port(10 + level), node}) : m.any({m.port(10 + level), node});
             m.rule("deep", c, 1, node);
         },
         "nvpolicy: rule \"deep\": condition 1 exceeds compiled depth limit 8"},
        {"a cycle",
         [](NvpcModel &m) {
             uint32_t c = m.chain("main", 1);
             uint32_t a = m.all({m.port(1), m.port(2)});
             m.child_lists.back()[1] = a;
             m.rule("loop", c, 1, a);
         },
         "nvpolicy: rule \"loop\": condition 2 forms a cycle"},
        {"index out of range",
         [](NvpcModel &m) { m.rule("far", m.chain("main", 1), 1, 7); },
         "nvpolicy: rule \"far\": condition index 7 is out of range"},
        {"a branch of one child",
         [](NvpcModel &m) { m.rule("thin", m.chain("main", 1), 1, m.all({m.port(1)})); },
         "nvpolicy: rule \"thin\": condition 1 branch has 1 children, expected at least 2"},
        {"an unknown kind",
         [](NvpcModel &m) { m.rule("odd", m.chain("main", 1), 1, m.branch("xor", {m.port(1), m.port(2)})); },
         "nvpolicy: rule \"odd\": condition 2 has unknown kind \"xor\""},
        {"a leaf with children",
         [](NvpcModel &m) {
             uint32_t leaf = m.port(1);
             m.child_lists.push_back({0});
             m.conditions[leaf].child_count = 1;
             m.conditions[leaf].children = m.child_lists.back().data();
             m.rule("bad", m.chain("main", 1), 1, leaf);
         },
         "nvpolicy: rule \"bad\": condition 0 has an invalid leaf shape"},
        {"a branch with a leaf",
         [](NvpcModel &m) {
             uint32_t b = m.all({m.port(1), m.port(2)});
             m.conditions[b].leaf = m.conditions[0].leaf;
             m.rule("both", m.chain("main", 1), 1, b);
         },
         "nvpolicy: rule \"both\": condition 2 has both children and a leaf"},
        {"a relabel's tree comes first",
         [](NvpcModel &m) {
             uint32_t c = m.chain("main", 1);
             m.rule("r", c, 1, 9);
             m.relabel("re", 1, {"web"}, m.txt("app_slug", "mail")).has_condition = 1;
             m.relabels.back().condition_root = 9;
         },
         "nvpolicy: relabel \"re\": condition index 9 is out of range"},
        {"a node no owner reaches",
         [](NvpcModel &m) {
             m.port(1);
             m.rule("r", m.chain("main", 1), 1, m.port(2));
         },
         "nvpolicy: condition 0 is not owned by a rule, relabel, or classifier"},
    });
}

TEST(NvpcPrepare, NestedBranchesAreFlattenedAndLaidOutBreadthFirst) {
    NvpcModel m;
    uint32_t c = m.chain("main", 1);
    // and(and(A, B), or(C, or(D, E)), F) becomes and(A, B, or(C, D, E), F).
    uint32_t a = m.port(1), b = m.port(2), cc = m.port(3), d = m.port(4), e = m.port(5), f = m.port(6);
    uint32_t root = m.all({m.all({a, b}), m.any({cc, m.any({d, e})}), f});
    m.rule("r", c, 1, root);
    NvpcBuilt built = nvpc_build(m);
    ASSERT_TRUE(built.ok) << built.message;
    ASSERT_EQ(built.count(NVP_SEC_CONDITIONS), 8u);
    struct Node {
        uint8_t kind;
        uint32_t first_child, child_count, port;
    };
    auto node = [&](uint32_t i) {
        const uint8_t *r = built.record(NVP_SEC_CONDITIONS, i);
        uint32_t port = 0;
        if (r[NVP_COND_KIND] == NVP_COND_LEAF)
            port = nrc_le_get_u16(built.record(NVP_SEC_VALUES, nrc_le_get_u32(r + NVP_COND_VALUE_START)) +
                                  NVP_VALUE_PAYLOAD);
        return Node{r[NVP_COND_KIND], nrc_le_get_u32(r + NVP_COND_FIRST_CHILD), nrc_le_get_u32(r + NVP_COND_CHILD_COUNT),
                    port};
    };
    const std::vector<std::vector<uint32_t>> expected = {
        {NVP_COND_AND, 1, 4, 0}, {NVP_COND_LEAF, 0, 0, 1}, {NVP_COND_LEAF, 0, 0, 2}, {NVP_COND_OR, 5, 3, 0},
        {NVP_COND_LEAF, 0, 0, 6}, {NVP_COND_LEAF, 0, 0, 3}, {NVP_COND_LEAF, 0, 0, 4}, {NVP_COND_LEAF, 0, 0, 5},
    };
    for (uint32_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        Node n = node(i);
        EXPECT_EQ((std::vector<uint32_t>{n.kind, n.first_child, n.child_count, n.port}), expected[i]);
    }
    // Leaf values follow in record order.
    EXPECT_EQ(built.u32(NVP_SEC_CONDITIONS, 1, NVP_COND_VALUE_START), 0u);
    EXPECT_EQ(built.u32(NVP_SEC_CONDITIONS, 7, NVP_COND_VALUE_START), 5u);
}

// A mixed policy whose records are given in the order the permutation picks; every
// reference is remapped, so each permutation describes the same policy.
void mixed_policy(NvpcModel &m, const std::vector<int> &order) {
    struct Rule {
        std::string name, chain;
        int position;
        int port;
        int schedule;  // -1 none
        const char *shaper;
    };
    const std::vector<std::pair<std::string, int>> chains = {{"late", 20}, {"early", -5}, {"middle", 7}};
    const std::vector<Rule> rules = {
        {"r-a", "late", 3, 80, 0, nullptr},     {"r-b", "early", 9, 443, -1, "slow"},
        {"r-c", "late", 1, 22, 1, nullptr},     {"r-d", "middle", 4, 53, -1, nullptr},
        {"r-e", "early", -2, 25, 2, "fast"},
    };
    const std::vector<std::pair<uint32_t, std::string>> apps = {{4200, "zeta"}, {4097, "alpha"}, {5000, "mid"}};
    std::vector<uint32_t> chain_index(chains.size());
    for (int i : order)
        if (i < static_cast<int>(chains.size())) chain_index[i] = m.chain(chains[i].first, chains[i].second);
    for (int i : order)
        if (i < static_cast<int>(apps.size())) m.app(apps[i].first, "App " + apps[i].second, apps[i].second);
    for (int i : order) {
        if (i >= 2) continue;
        i == 0 ? m.shaper("slow", 64, 128) : m.shaper("fast", 0, 1000, NVP_SHAPER_PER_FLOW);
    }
    std::vector<uint32_t> schedule_index(3);
    for (int i : order)
        if (i < 3) schedule_index[i] = m.schedule(static_cast<uint8_t>(1 << i), 60 * i, 60 * i + 30);
    for (int i : order) {
        if (i >= static_cast<int>(rules.size())) continue;
        const Rule &r = rules[i];
        uint32_t ci = 0;
        for (size_t k = 0; k < chains.size(); ++k)
            if (chains[k].first == r.chain) ci = chain_index[k];
        uint32_t root = m.all({m.port(r.port), m.leaf("flow.hostname", "suffix", {m.txt("hostname", "example.com")})});
        nrc_policy_rule_record &rec = m.rule(r.name, ci, r.position, root, r.shaper ? "shape" : "drop");
        if (r.schedule >= 0) {
            rec.has_schedule = 1;
            rec.schedule_index = schedule_index[r.schedule];
        }
        if (r.shaper) {
            rec.has_shaper = 1;
            for (uint32_t s = 0; s < m.shapers.size(); ++s)
                if (std::string(m.shapers[s].name.bytes, m.shapers[s].name.length) == r.shaper) rec.shaper_index = s;
        }
    }
}

TEST(NvpcPrepare, RecordsGivenInAnyOrderEncodeToTheSameBytes) {
    std::vector<int> order = {0, 1, 2, 3, 4};
    NvpcModel first;
    mixed_policy(first, order);
    NvpcBuilt reference = nvpc_build(first);
    ASSERT_TRUE(reference.ok) << reference.message;
    std::mt19937 shuffle(7);
    for (int round = 0; round < 6; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle);
        NvpcModel m;
        mixed_policy(m, order);
        NvpcBuilt b = nvpc_build(m);
        ASSERT_TRUE(b.ok) << b.message;
        EXPECT_EQ(b.bytes, reference.bytes) << "order " << order[0] << order[1] << order[2] << order[3] << order[4];
    }
    // Chains by position, rules by chain then position, schedules in rule order.
    std::vector<std::string> chains, rules;
    for (uint32_t i = 0; i < reference.count(NVP_SEC_CHAINS); ++i)
        chains.push_back(reference.string(reference.u32(NVP_SEC_CHAINS, i, NVP_CHAIN_NAME_STR_ID)));
    for (uint32_t i = 0; i < reference.count(NVP_SEC_RULES); ++i)
        rules.push_back(reference.string(reference.u32(NVP_SEC_RULES, i, NVP_RULE_NAME_STR_ID)));
    EXPECT_EQ(chains, (std::vector<std::string>{"early", "middle", "late"}));
    EXPECT_EQ(rules, (std::vector<std::string>{"r-e", "r-b", "r-d", "r-c", "r-a"}));
    std::vector<uint32_t> plus1, day_masks;
    for (uint32_t i = 0; i < 5; ++i) plus1.push_back(reference.u32(NVP_SEC_RULES, i, NVP_RULE_SCHEDULE_INDEX_PLUS1));
    for (uint32_t i = 0; i < 3; ++i) day_masks.push_back(reference.record(NVP_SEC_SCHEDULES, i)[NVP_SCHED_DAY_MASK]);
    EXPECT_EQ(plus1, (std::vector<uint32_t>{1, 0, 0, 2, 3}));
    // Declared as A (r-a), B (r-c), C (r-e); r-e sorts first, then r-c, then r-a.
    EXPECT_EQ(day_masks, (std::vector<uint32_t>{4, 2, 1}));
    // Shapers by name: fast, slow; r-e shapes with fast, r-b with slow.
    EXPECT_EQ(nrc_le_get_u16(reference.record(NVP_SEC_RULES, 0) + NVP_RULE_SHAPER_INDEX_PLUS1), 1);
    EXPECT_EQ(nrc_le_get_u16(reference.record(NVP_SEC_RULES, 1) + NVP_RULE_SHAPER_INDEX_PLUS1), 2);
}

TEST(NvpcPrepare, ClassifiersMapsAndScoresAreOrderedAndResolved) {
    NvpcModel m;
    uint32_t c = m.chain("main", 1);
    m.classifier("tier", "latest", {{"silver", m.port(80)}, {"gold", m.port(443)}});
    m.classifier("band", "first", {{"x", m.port(1)}});
    m.map("second", "mac", "maps/second.txt");
    m.map("first", "ip", "maps/first.txt");
    m.rule("k", c, 1, m.leaf("flow.classifier", "eq", {m.cls("tier", "silver")}));
    // Maps read in the opposite order of their declaration keep their declared order.
    m.rule("m1", c, 2, m.leaf("flow.src_ip", "map_has", {m.num("map_ref", 1)}));
    m.rule("m2", c, 3, m.leaf("flow.subscriber_id", "map_not_has", {m.num("map_ref", 0)}));
    NvpcBuilt b = nvpc_build(m);
    ASSERT_TRUE(b.ok) << b.message;
    EXPECT_EQ(b.string(b.u32(NVP_SEC_CLASSIFIERS, 0, NVP_CLASSIFIER_NAME_STR_ID)), "band");
    EXPECT_EQ(b.record(NVP_SEC_CLASSIFIERS, 1)[NVP_CLASSIFIER_MODE], NVP_CLASSIFIER_MODE_LATEST);
    EXPECT_EQ(b.u32(NVP_SEC_CLASSIFIERS, 1, NVP_CLASSIFIER_VALUE_START), 1u);
    EXPECT_EQ(b.string(b.u32(NVP_SEC_CLASSIFIER_VALUES, 1, NVP_CVALUE_NAME_STR_ID)), "gold");
    EXPECT_EQ(b.string(b.u32(NVP_SEC_MAPS, 0, NVP_MAP_NAME_STR_ID)), "second");
    EXPECT_EQ(b.record(NVP_SEC_MAPS, 1)[NVP_MAP_KEY_KIND], NVP_MAP_KEY_IP);
    // The classifier read names "tier"."silver", the third classifier value.
    uint32_t value = b.u32(NVP_SEC_CONDITIONS, 0, NVP_COND_VALUE_START);
    EXPECT_EQ(b.record(NVP_SEC_VALUES, value)[NVP_VALUE_KIND], NVP_VK_CLASSIFIER_VALUE);
    EXPECT_EQ(b.u32(NVP_SEC_VALUES, value, NVP_VALUE_PAYLOAD), 2u);

    NvpcModel s;
    nvpc_minimal(s);
    nrc_policy_term_record windows = s.term("bursts", "windows", s.port(8080));
    windows.window_seconds = 600;
    nrc_policy_term_record distinct = s.term("peers", "distinct", s.port(9090));
    distinct.distinct_field = s.s("flow.dst_ip");
    distinct.distinct_limit = 16;
    s.score("zeta", {s.term("hits", "count", s.port(22))});
    s.score("alpha", {windows, distinct});
    b = nvpc_build(s);
    ASSERT_TRUE(b.ok) << b.message;
    EXPECT_EQ(b.string(b.u32(NVP_SEC_SCORES, 0, NVP_SCORE_NAME_STR_ID)), "alpha");
    EXPECT_EQ(b.record(NVP_SEC_SCORES, 0)[NVP_SCORE_PER_FIELD], NVP_FIELD_SRC_IP);
    EXPECT_EQ(nrc_le_get_u16(b.record(NVP_SEC_SCORES, 0) + NVP_SCORE_PER_KEY_BYTES), 16);
    EXPECT_EQ(b.u32(NVP_SEC_SCORES, 1, NVP_SCORE_TERM_START), 2u);
    EXPECT_EQ(b.u32(NVP_SEC_SCORE_TERMS, 0, NVP_TERM_WINDOW_SECONDS), 600u);
    EXPECT_EQ(b.record(NVP_SEC_SCORE_TERMS, 1)[NVP_TERM_DISTINCT_FIELD], NVP_FIELD_DST_IP);
    EXPECT_EQ(b.u32(NVP_SEC_SCORE_TERMS, 1, NVP_TERM_WINDOW_SECONDS), 0u);
    // Term conditions follow the rule's: rule 0, then alpha's two terms, then zeta's.
    EXPECT_EQ(b.u32(NVP_SEC_SCORE_TERMS, 0, NVP_TERM_CONDITION_START), 1u);
    EXPECT_EQ(b.u32(NVP_SEC_SCORE_TERMS, 2, NVP_TERM_CONDITION_START), 3u);
}

TEST(NvpcPrepare, RefusesWhatTheFileCannotHold) {
    auto shaped = [](NvpcModel &m, const char *action, bool has_shaper, uint32_t index) {
        m.shaper("slow", 64, 64);
        nrc_policy_rule_record &r = m.rule("r", m.chain("main", 1), 1, m.port(1), action);
        r.has_shaper = has_shaper;
        r.shaper_index = index;
    };
    auto scored = [](NvpcModel &m) -> nrc_policy_score_record & {
        nvpc_minimal(m);
        return m.score("risk", {m.term("hits", "count", m.port(22))});
    };
    expect_refusals({
        {"rule chain out of range", [](NvpcModel &m) { m.rule("r", 3, 1, m.port(1)); },
         "nvpolicy: rule \"r\" chain_index 3 is out of range"},
        {"shape without a shaper", [&](NvpcModel &m) { shaped(m, "shape", false, 0); },
         "nvpolicy: shape rule \"r\" has no shaper"},
        {"shaper out of range", [&](NvpcModel &m) { shaped(m, "shape", true, 4); },
         "nvpolicy: rule \"r\" shaper_index 4 is out of range"},
        {"drop naming a shaper", [&](NvpcModel &m) { shaped(m, "drop", true, 0); },
         "nvpolicy: rule \"r\" names a shaper but its action is not shape"},
        {"duplicate shaper",
         [&](NvpcModel &m) {
             shaped(m, "shape", true, 0);
             m.shaper("slow", 128, 128);
         },
         "nvpolicy: shaper name \"slow\" is duplicated"},
        {"classifier mode",
         [](NvpcModel &m) {
             nvpc_minimal(m);
             m.classifier("tier", "newest", {{"gold", m.port(443)}});
         },
         "nvpolicy: classifier \"tier\" mode \"newest\" is not first or latest"},
        {"classifier value twice",
         [](NvpcModel &m) {
             nvpc_minimal(m);
             m.classifier("tier", "first", {{"gold", m.port(443)}, {"gold", m.port(80)}});
         },
         "nvpolicy: classifier \"tier\" value \"gold\" is duplicated"},
        {"classifier without values",
         [](NvpcModel &m) {
             nvpc_minimal(m);
             m.classifier("tier", "first", {});
         },
         "nvpolicy: classifier \"tier\" has 0 values, expected 1..256"},
        {"map key",
         [](NvpcModel &m) {
             nvpc_minimal(m);
             m.map("m", "port", "f");
         },
         "nvpolicy: map \"m\" key \"port\" is not ip, mac or url"},
        {"map capacity",
         [](NvpcModel &m) {
             nvpc_minimal(m);
             m.map("m", "ip", "f", 0);
         },
         "nvpolicy: map \"m\" capacity must be at least 1"},
        {"map twice",
         [](NvpcModel &m) {
             nvpc_minimal(m);
             m.map("m", "ip", "f");
             m.map("m", "url", "g");
         },
         "nvpolicy: map name \"m\" is duplicated"},
        {"score eviction", [&](NvpcModel &m) { scored(m).eviction = m.s("lru"); },
         "nvpolicy: score \"risk\" eviction \"lru\" is not lru_sample_k"},
        {"score per", [&](NvpcModel &m) { scored(m).per = m.s("flow.classifier"); },
         "nvpolicy: score \"risk\" per \"flow.classifier\" is not a scope field"},
        {"term measure", [&](NvpcModel &m) { scored(m).terms[0].measure = m.s("sum"); },
         "nvpolicy: score \"risk\" term \"hits\" measure \"sum\" is not count, windows or distinct"},
        {"distinct field",
         [&](NvpcModel &m) {
             nrc_policy_term_record &t = scored(m).terms[0];
             t.measure = m.s("distinct");
             t.distinct_field = m.s("flow.app_category");
         },
         "nvpolicy: score \"risk\" term \"hits\" distinct \"flow.app_category\" is not a scope field"},
        {"score state", [&](NvpcModel &m) { scored(m).capacity = 1u << 20; },
         "nvpolicy: score state estimate is 520093696 bytes; max_score_bytes is 67108864"},
        {"score bands",
         [&](NvpcModel &m) {
             nrc_policy_score_record &s = scored(m);
             m.band_lists.push_back(std::vector<nrc_policy_band_record>(11));
             s.band_count = 11;
             s.bands = m.band_lists.back().data();
         },
         "nvpolicy: score \"risk\" has 11 bands, expected at most 10"},
        {"schedule out of range",
         [](NvpcModel &m) {
             nrc_policy_rule_record &r = m.rule("r", m.chain("main", 1), 1, m.port(1));
             r.has_schedule = 1;
             r.schedule_index = 0;
         },
         "nvpolicy: rule \"r\" schedule_index 0 is out of range"},
        {"schedule twice",
         [](NvpcModel &m) {
             uint32_t c = m.chain("main", 1);
             m.schedule(1, 0, 60);
             for (int i = 0; i < 2; ++i) {
                 nrc_policy_rule_record &r = m.rule("r" + std::to_string(i), c, i, m.port(1));
                 r.has_schedule = 1;
             }
         },
         "nvpolicy: schedule 0 is referenced more than once"},
        {"schedule unused",
         [](NvpcModel &m) {
             nvpc_minimal(m);
             m.schedule(1, 0, 60);
         },
         "nvpolicy: schedule 0 is not referenced"},
        {"classifier read in a relabel",
         [](NvpcModel &m) {
             nvpc_minimal(m);
             m.classifier("tier", "first", {{"gold", m.port(443)}});
             nrc_policy_relabel_record &r = m.relabel("re", 1, {"web"}, m.txt("app_slug", "mail"));
             r.has_condition = 1;
             r.condition_root = m.leaf("flow.classifier", "eq", {m.cls("tier", "gold")});
         },
         "nvpolicy: relabel \"re\" reads a classifier"},
        {"classifier read with contains",
         [](NvpcModel &m) {
             m.classifier("tier", "first", {{"gold", m.port(443)}});
             m.rule("r", m.chain("main", 1), 1, m.leaf("flow.classifier", "contains", {m.cls("tier", "gold")}));
         },
         "nvpolicy: condition 0 reads a classifier with op \"contains\""},
        {"classifier value elsewhere",
         [](NvpcModel &m) {
             m.classifier("tier", "first", {{"gold", m.port(443)}});
             m.rule("r", m.chain("main", 1), 1, m.leaf("flow.dst_port", "eq", {m.cls("tier", "gold")}));
         },
         "nvpolicy: condition 0 mixes classifier and other values"},
        {"undeclared classifier value",
         [](NvpcModel &m) {
             m.classifier("tier", "first", {{"gold", m.port(443)}});
             m.rule("r", m.chain("main", 1), 1, m.leaf("flow.classifier", "eq", {m.cls("tier", "bronze")}));
         },
         "nvpolicy: classifier value \"tier\".\"bronze\" is not declared"},
        {"two classifiers in one leaf",
         [](NvpcModel &m) {
             m.classifier("tier", "first", {{"gold", m.port(443)}});
             m.classifier("band", "first", {{"x", m.port(1)}});
             m.rule("r", m.chain("main", 1), 1,
                    m.leaf("flow.classifier", "eq", {m.cls("tier", "gold"), m.cls("band", "x")}));
         },
         "nvpolicy: condition 0 reads more than one classifier"},
        {"map read with two values",
         [](NvpcModel &m) {
             m.map("a", "ip", "a.txt");
             m.rule("r", m.chain("main", 1), 1,
                    m.leaf("flow.src_ip", "map_has", {m.num("map_ref", 0), m.num("map_ref", 0)}));
         },
         "nvpolicy: condition 0 reads a map with 2 values"},
        {"map ref under eq",
         [](NvpcModel &m) {
             m.map("a", "ip", "a.txt");
             m.rule("r", m.chain("main", 1), 1, m.leaf("flow.src_ip", "eq", {m.num("map_ref", 0)}));
         },
         "nvpolicy: condition 0 mixes map reads and other values"},
        {"map index outside",
         [](NvpcModel &m) {
             m.map("a", "ip", "a.txt");
             m.rule("r", m.chain("main", 1), 1, m.leaf("flow.src_ip", "map_has", {m.num("map_ref", 1)}));
         },
         "nvpolicy: condition 0 names map index 1 outside 1 maps"},
    });
}

}  // namespace
