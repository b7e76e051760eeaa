// The compiled policy encoder's entry: arguments, ceilings, version choice, the value and
// string bounds, the exact 1 MiB edge, the configured-ceiling check and fault rendering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvpc_model_fixture.h"

namespace {

TEST(NvpcEncode, MinimalPolicyIsVersionFiveWithNineSections) {
    NvpcModel m;
    nvpc_minimal(m);
    NvpcBuilt b = nvpc_build(m, nrc_nvpc_default_limits(), 0x0123456789abcdefull);
    ASSERT_TRUE(b.ok) << b.message;
    EXPECT_EQ(b.version(), 5);
    EXPECT_EQ(b.section_codes(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(b.bytes.size() % 64, 0u);
    EXPECT_EQ(nrc_le_get_u32(b.bytes.data() + NVP_H_FILE_BYTES), b.bytes.size());
    EXPECT_EQ(nrc_le_get_u64(b.bytes.data() + NVP_H_SOURCE_BUNDLE_ID), 0x0123456789abcdefull);
    EXPECT_EQ(nrc_le_get_u64(b.bytes.data() + NVP_H_CONTENT_FNV1A64),
              nv_nvpolicy_content_fnv1a64(b.bytes.data(), b.bytes.size()));
    EXPECT_EQ(nrc_le_get_u32(b.bytes.data() + NVP_H_HEADER_CRC32C),
              nv_nvpolicy_header_crc32c(b.bytes.data(), b.bytes.size()));
    EXPECT_EQ(b.string(b.u32(NVP_SEC_RULES, 0, NVP_RULE_NAME_STR_ID)), "block-telnet");
}

TEST(NvpcEncode, VersionIsTheLowestThatHoldsThePolicy) {
    struct Case {
        const char *name;
        void (*add)(NvpcModel &, uint32_t chain);
        uint16_t version;
        std::vector<uint32_t> sections;
    };
    const std::vector<Case> cases = {
        {"vendor read, no scores",
         [](NvpcModel &m, uint32_t c) {
             m.rule("v", c, 2, m.leaf("flow.app_vendor", "eq", {m.txt("text", "Acme")}));
         },
         9, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"category read",
         [](NvpcModel &m, uint32_t c) {
             m.rule("k", c, 2, m.leaf("flow.app_category", "eq", {m.txt("category_slug", "games")}));
         },
         7, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"classifier",
         [](NvpcModel &m, uint32_t c) {
             m.classifier("tier", "first", {{"gold", m.port(443)}});
             m.rule("k", c, 2, m.leaf("flow.classifier", "eq", {m.cls("tier", "gold")}));
         },
         6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"map and classifier",
         [](NvpcModel &m, uint32_t c) {
             m.classifier("tier", "first", {{"gold", m.port(443)}});
             m.map("blocked", "ip", "lists/blocked.txt");
             m.rule("k", c, 2, m.leaf("flow.classifier", "eq", {m.cls("tier", "gold")}));
             m.rule("b", c, 3, m.leaf("flow.dst_ip", "map_has", {m.num("map_ref", 0)}));
         },
         8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"score",
         [](NvpcModel &m, uint32_t) { m.score("risk", {m.term("hits", "count", m.port(22))}); },
         9, {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 14}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NvpcModel m;
        nvpc_minimal(m);
        c.add(m, 0);
        NvpcBuilt b = nvpc_build(m);
        ASSERT_TRUE(b.ok) << b.message;
        EXPECT_EQ(b.version(), c.version);
        EXPECT_EQ(b.section_codes(), c.sections);
    }
}

TEST(NvpcEncode, RefusesBadArgumentsAndHeldDiagnostics) {
    NvpcModel m;
    nvpc_minimal(m);
    nrc_nvpc_build_options options{0, nrc_nvpc_default_limits()};
    nrc_nvpc_output out{};
    nv_nvpolicy_verify_report report{};
    report.has_fault = true;

    nrc_diag held{};
    nrc_diag_set(&held, nullptr, 1, 1, "E_X", "earlier");
    EXPECT_FALSE(nrc_nvpc_build(m.model(), &options, &out, &report, &held));
    EXPECT_STREQ(held.message, "earlier");
    EXPECT_EQ(out.bytes, nullptr);
    EXPECT_FALSE(report.has_fault);
    nrc_diag_clear(&held);

    nrc_diag d{};
    EXPECT_FALSE(nrc_nvpc_build(nullptr, &options, &out, nullptr, &d));
    EXPECT_STREQ(d.message, "nvpolicy: nil policy");
    EXPECT_EQ(d.code, nullptr);
    nrc_diag_clear(&d);

    uint8_t byte = 0;
    nrc_nvpc_output full{&byte, 1};
    EXPECT_FALSE(nrc_nvpc_build(m.model(), &options, &full, nullptr, &d));
    EXPECT_STREQ(d.message, "invalid NVPC build arguments");
    EXPECT_STREQ(d.code, "E_INTERNAL");
    nrc_diag_clear(&d);

    options.limits.max_chains = 0;
    options.limits.max_rules = 0;
    EXPECT_FALSE(nrc_nvpc_build(m.model(), &options, &out, nullptr, &d));
    EXPECT_STREQ(d.message, "nvpolicy: max_chains is 0, expected 1..64");
    nrc_diag_clear(&d);
    nrc_nvpc_output_clear(nullptr);
}

TEST(NvpcEncode, CountsAreHeldToTheConfiguredCeilings) {
    NvpcModel m;
    for (int i = 0; i < 33; ++i) m.chain("c" + std::to_string(i), i);
    m.rule("r", 0, 1, m.port(1));
    NvpcBuilt b = nvpc_build(m);
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.message, "nvpolicy: chains count 33 exceeds limit 32");
    EXPECT_EQ(b.code, "");

    nrc_nvpc_limits hard = nrc_nvpc_default_limits();
    hard.max_chains = 64;
    EXPECT_TRUE(nvpc_build(m, hard).ok);
}

// A policy holding `total` port values, in leaves of at most 1024 under rules of 32 leaves.
void add_port_values(NvpcModel &m, uint32_t chain, uint64_t total) {
    int rule = 0;
    while (total > 0) {
        std::vector<uint32_t> leaves;
        while (total > 0 && leaves.size() < 32) {
            std::vector<nrc_policy_value> values;
            for (uint64_t i = 0; i < 1024 && total > 0; ++i, --total) values.push_back(m.num("port", i));
            leaves.push_back(m.leaf("flow.dst_port", "eq", values));
        }
        m.rule("r" + std::to_string(rule), chain, 100 + rule, leaves.size() == 1 ? leaves[0] : m.any(leaves));
        ++rule;
    }
}

TEST(NvpcEncode, ValueAndStringBoundsNameTheVersionThisBuildWouldWrite) {
    nrc_nvpc_limits limits = nrc_nvpc_default_limits();
    limits.max_values_per_leaf = 1024;
    struct Case {
        bool vendor;
        const char *values_message;
        const char *strings_message;
    };
    const Case cases[] = {
        {false, "nvpolicy: 43691 values cannot fit in a version-5 file",
         "nvpolicy: string data cannot fit in a version-5 file"},
        {true, "nvpolicy: 43691 values cannot fit in a version-9 file",
         "nvpolicy: string data cannot fit in a version-9 file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vendor);
        NvpcModel values;
        uint32_t chain = values.chain("main", 1);
        if (c.vendor) values.rule("v", chain, 1, values.leaf("flow.app_vendor", "eq", {values.txt("text", "Acme")}));
        add_port_values(values, chain, c.vendor ? 43690 : 43691);
        EXPECT_EQ(nvpc_build(values, limits).message, c.values_message);

        NvpcModel strings;
        chain = strings.chain("main", 1);
        if (c.vendor) strings.rule("v", chain, 1, strings.leaf("flow.app_vendor", "eq", {strings.txt("text", "A")}));
        strings.rule("h", chain, 2, strings.leaf("flow.hostname", "eq", {strings.txt("hostname", std::string(1 << 20, 'h'))}));
        EXPECT_EQ(nvpc_build(strings).message, c.strings_message);
    }
    NvpcModel fits;
    add_port_values(fits, fits.chain("main", 1), 43690);
    NvpcBuilt b = nvpc_build(fits, limits);
    // 43,690 values fit the value bound; they cannot fit the file beside everything else.
    EXPECT_EQ(b.message.rfind("nvpolicy: projected file is ", 0), 0u) << b.message;
}

// A policy whose file is exactly `target` bytes: one text value pads the pool.
NvpcBuilt build_of_size(uint64_t target) {
    auto make = [](size_t pad, NvpcModel &m) {
        uint32_t c = m.chain("main", 1);
        m.rule("pad", c, 1, m.leaf("flow.inspection.ja4", "eq", {m.txt("text", std::string(pad, 'p'))}));
    };
    NvpcModel probe;
    make(0, probe);
    NvpcBuilt small = nvpc_build(probe);
    EXPECT_TRUE(small.ok) << small.message;
    // The pool ends the file's first sections; growing its one string by k bytes moves
    // every later section by k rounded up to 64, so aim at the file size minus the slack.
    size_t pad = target - small.bytes.size();
    NvpcModel m;
    make(pad, m);
    return nvpc_build(m);
}

TEST(NvpcEncode, ExactlyOneMebibyteIsAcceptedAndOneBlockMoreIsNot) {
    NvpcBuilt exact = build_of_size(1048576);
    ASSERT_TRUE(exact.ok) << exact.message;
    EXPECT_EQ(exact.bytes.size(), 1048576u);

    NvpcBuilt over = build_of_size(1048576 + 64);
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.message, "nvpolicy: projected file is 1048640 bytes, maximum is 1048576");
    EXPECT_FALSE(over.report.has_fault);
}

TEST(NvpcEncode, TreesWithinTheHardLimitsAreHeldToTheConfiguredOnes) {
    NvpcModel m;
    uint32_t c = m.chain("main", 1);
    std::vector<uint32_t> leaves;
    for (int i = 0; i < 17; ++i) leaves.push_back(m.port(1000 + i));
    m.rule("wide", c, 1, m.any(leaves));
    NvpcBuilt b = nvpc_build(m);
    EXPECT_FALSE(b.ok);
    const uint64_t root = 0;
    EXPECT_TRUE(b.report.has_fault);
    EXPECT_EQ(b.report.code, NVP_RECORD_RANGE);
    EXPECT_EQ(b.report.section, static_cast<uint32_t>(NVP_SEC_CONDITIONS));
    EXPECT_EQ(b.report.record, static_cast<int64_t>(root));
    EXPECT_STREQ(b.report.field, "kind");
    char expected[160];
    snprintf(expected, sizeof expected,
             "nvpolicy: RECORD_RANGE at 0x%llx (CONDITIONS[0].kind): configured max_conditions_per_rule exceeded",
             static_cast<unsigned long long>(b.report.offset));
    EXPECT_EQ(b.message, expected);

    nrc_nvpc_limits roomy = nrc_nvpc_default_limits();
    roomy.max_conditions_per_rule = 17;
    EXPECT_TRUE(nvpc_build(m, roomy).ok);

    // Depth 5 under the default of 4; the leaf count is fine.
    NvpcModel deep;
    c = deep.chain("main", 1);
    uint32_t node = deep.port(1);
    for (int level = 0; level < 4; ++level)
        node = level % 2 ? deep.all({deep.port(10 + level), node}) : deep.any({deep.port(10 + level), node});
    deep.rule("deep", c, 1, node);
    b = nvpc_build(deep);
    ASSERT_FALSE(b.ok) << b.message;
    EXPECT_EQ(b.message.substr(b.message.find(" (")),
              " (CONDITIONS[0].kind): configured max_condition_depth exceeded");

    // Score term trees are checked before rule trees but lie after them in CONDITIONS:
    // the finding at the lower offset wins.
    nrc_nvpc_limits narrow = nrc_nvpc_default_limits();
    narrow.max_conditions_per_rule = 1;
    NvpcModel two;
    c = two.chain("main", 1);
    two.rule("single", c, 1, two.port(1));
    two.score("risk", {two.term("hits", "count", two.any({two.port(2), two.port(3)}))});
    two.rule("pair", c, 2, two.any({two.port(4), two.port(5)}));
    b = nvpc_build(two, narrow);
    EXPECT_EQ(b.message.substr(b.message.find(" (")),
              " (CONDITIONS[1].kind): configured max_conditions_per_rule exceeded");
}

TEST(NvpcEncode, VerifierFaultsAreRenderedWithTheirPlace) {
    // Lowering always sets the dns flag; a model without it is caught by the verifier.
    NvpcModel m;
    nvpc_minimal(m);
    m.relabel("dns-fix", 5, {"dns"}, m.txt("app_slug", "resolver"));
    NvpcBuilt b = nvpc_build(m);
    EXPECT_FALSE(b.ok);
    ASSERT_TRUE(b.report.has_fault);
    EXPECT_EQ(b.report.code, NVP_CROSS_REFERENCE);
    char expected[200];
    snprintf(expected, sizeof expected,
             "nvpolicy: CROSS_REFERENCE at 0x%llx (RELABELS[0].flags): a relabel replacing dns must set REPLACES_DNS",
             static_cast<unsigned long long>(b.report.offset));
    EXPECT_EQ(b.message, expected);
}

}  // namespace
