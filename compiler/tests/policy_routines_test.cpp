#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy_build_fixture.h"

namespace {

using Strings = std::vector<std::string>;

std::string str(nrc_policy_str s) { return s.bytes ? std::string(s.bytes, s.length) : "<none>"; }

TEST(PolicyRoutines, NotesGrowByDoublingAndKeepEarlierOnes) {
    CtxFixture f;
    for (int i = 0; i < 17; ++i)
        nrc_policy_add(&f.ctx, i % 2, i % 2 ? "W571" : "E579", i ? "f.nrb" : nullptr, uint64_t(i) << 32 | 3, "note %d", i);
    ASSERT_EQ(f.result.note_count, 17u);
    EXPECT_EQ(f.ctx.note_capacity, 32u);
    EXPECT_EQ(str(f.result.notes[0].message), "note 0");
    EXPECT_EQ(str(f.result.notes[0].file), "");
    EXPECT_EQ(str(f.result.notes[16].file), "f.nrb");
    EXPECT_EQ(f.result.notes[16].position, uint64_t{16} << 32 | 3);
    EXPECT_EQ(f.result.notes[15].severity, 1u);
    EXPECT_TRUE(nrc_policy_has_errors(&f.ctx));
    EXPECT_EQ(str(nrc_policy_where(&f.ctx, "f.nrb", uint64_t{9} << 32 | 4)), "f.nrb:4:9");
}

TEST(PolicyRoutines, FailedFlagStopsAllocationsTextsAndNotes) {
    CtxFixture f;
    EXPECT_EQ(str(nrc_policy_copy(&f.ctx, nullptr, 3)), "");
    EXPECT_STREQ(f.diag.message, "invalid policy string span");
    EXPECT_STREQ(f.diag.code, "E_INTERNAL");
    EXPECT_TRUE(f.ctx.failed);
    EXPECT_EQ(nrc_policy_alloc(&f.ctx, 1, 8), nullptr);
    nrc_policy_add(&f.ctx, 0, "E579", nullptr, 0, "dropped");
    EXPECT_EQ(f.result.note_count, 0u);
    EXPECT_STREQ(nrc_policy_quote(&f.ctx, S("x")), "");
    nrc_policy_internal(&f.ctx, "second failure");  // the first one stays
    EXPECT_STREQ(f.diag.message, "invalid policy string span");
}

TEST(PolicyRoutines, StringMapsStaySortedAndReplaceValues) {
    CtxFixture f;
    nrc_policy_strmap map;
    ASSERT_TRUE(nrc_policy_map_init(&f.ctx, &map, 0));
    int a = 1, b = 2, c = 3;
    for (const char *k : {"m", "b", "mm", "", "a"}) ASSERT_TRUE(nrc_policy_map_put(&f.ctx, &map, S(k), &a));
    ASSERT_TRUE(nrc_policy_map_put(&f.ctx, &map, S("b"), &b));
    EXPECT_EQ(map.count, 5u);
    EXPECT_EQ(nrc_policy_map_get(&map, S("b")), &b);
    EXPECT_EQ(nrc_policy_map_get(&map, S("")), &a);
    EXPECT_EQ(nrc_policy_map_get(&map, S("c")), nullptr);
    EXPECT_EQ(nrc_policy_map_get(&map, {nullptr, 1}), nullptr);
    size_t count = 0;
    nrc_policy_str *keys = nrc_policy_map_keys(&f.ctx, &map, &count);
    Strings order;
    for (size_t i = 0; i < count; ++i) order.push_back(str(keys[i]));
    EXPECT_EQ(order, (Strings{"", "a", "b", "m", "mm"}));
    // Growth past the first sixteen entries keeps every entry.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(nrc_policy_map_put(&f.ctx, &map, S(("k" + std::to_string(i)).c_str()), &c));
    EXPECT_EQ(map.count, 45u);
    EXPECT_EQ(nrc_policy_map_get(&map, S("k39")), &c);
    EXPECT_FALSE(nrc_policy_map_put(&f.ctx, &map, S("z"), nullptr));
    EXPECT_STREQ(f.diag.message, "invalid policy registry entry");
}

TEST(PolicyRoutines, TextRules) {
    struct Case {
        std::string text;
        bool name, slug, identifier;
    };
    const Case cases[] = {
        {"", false, false, false},
        {"main", true, true, true},
        {std::string(31, 'a'), true, true, true},
        {std::string(32, 'a'), false, true, true},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9x", true, false, false},
        {"a\"b", false, false, false},
        {"a\\b", false, false, false},
        {"a\nb", false, false, false},
        {"\xc0\x80", false, false, false},
        {"Main", true, false, false},
        {"9lives", true, true, false},
        {"_x1", true, false, true},
        {"a.b-c_d", true, true, false},
        {".hidden", true, false, false},
        {std::string(64, 'a'), false, false, true},
    };
    for (const Case &c : cases) {
        nrc_policy_str t{c.text.data(), c.text.size()};
        EXPECT_EQ(nrc_policy_valid_name(t), c.name) << c.text;
        EXPECT_EQ(nrc_policy_valid_slug(t), c.slug) << c.text;
        EXPECT_EQ(nrc_policy_identifier(t), c.identifier) << c.text;
    }
    EXPECT_TRUE(nrc_policy_valid_text({"a\0b", 1}, 1));
    EXPECT_FALSE(nrc_policy_valid_text({"a\0b", 3}, 3));
    EXPECT_TRUE(nrc_policy_numbered_parameter(S("_1")));
    EXPECT_FALSE(nrc_policy_numbered_parameter(S("_0")));
    EXPECT_FALSE(nrc_policy_numbered_parameter(S("_12")));
}

TEST(PolicyRoutines, ValueKeysSeparateKindsPayloadsAndClassifiers) {
    CtxFixture f;
    auto key = [&](const nrc_policy_value &v) { return str(nrc_policy_value_key(&f.ctx, &v)); };
    nrc_policy_value port80 = nrc_policy_number_value("port", 80);
    nrc_policy_value text80 = nrc_policy_text_value(&f.ctx, "text", S("80"));
    nrc_policy_value slot = nrc_policy_text_value(&f.ctx, "classifier_value", S("video"));
    slot.classifier = S("kind");
    nrc_policy_value empty{};
    empty.kind = S("port");
    EXPECT_EQ(key(port80), key(nrc_policy_number_value("port", 80)));
    EXPECT_EQ(key(port80), std::string("port\0n\0" "80", 9));
    EXPECT_EQ(key(text80), std::string("text\0t\0" "80", 9));
    EXPECT_EQ(key(slot), std::string("classifier_value\0t\0video\0c\0kind", 31));
    EXPECT_EQ(key(empty), std::string("port\0invalid", 12));
    nrc_policy_value *copies = nrc_policy_clone_values(&f.ctx, &slot, 1);
    ASSERT_NE(copies, nullptr);
    EXPECT_NE(copies[0].text.bytes, slot.text.bytes);
    EXPECT_EQ(key(copies[0]), key(slot));
    EXPECT_EQ(nrc_policy_clone_values(&f.ctx, nullptr, 2), nullptr);
    EXPECT_STREQ(f.diag.message, "missing policy values");
}

TEST(PolicyRoutines, IpAndMacValues) {
    struct Case {
        const char *text;
        const char *kind;  // null: refused
        const char *canonical;
        const char *family;
    };
    const Case ips[] = {
        {"10.0.0.0/8", "ipv4_cidr", "10.0.0.0/8", "ip_cidr"},
        {"10.0.0.1/8", nullptr, nullptr, nullptr},
        {"10.0.0.1/32", "ipv4_cidr", "10.0.0.1/32", "ip_cidr"},
        {"2001:DB8::/32", "ipv6_cidr", "2001:db8::/32", "ip_cidr"},
        {"2001:db8::1/32", nullptr, nullptr, nullptr},
        {"fe80::%en0/64", nullptr, nullptr, nullptr},
        {"192.0.2.1", "ipv4_address", "192.0.2.1", "ip_address"},
        {"::ffff:192.0.2.1", "ipv6_address", "::ffff:192.0.2.1", "ip_address"},
        {"2001:db8:0:0:1:0:0:1", "ipv6_address", "2001:db8::1:0:0:1", "ip_address"},
        {"fe80::1%en0", nullptr, nullptr, nullptr},
        {"01.2.3.4", nullptr, nullptr, nullptr},
        {"10.0.0.0/08", nullptr, nullptr, nullptr},
    };
    CtxFixture f;
    for (const Case &c : ips) {
        nrc_policy_value v{};
        const char *family = nullptr;
        bool ok = nrc_policy_parse_ip(&f.ctx, S(c.text), &v, &family);
        ASSERT_EQ(ok, c.kind != nullptr) << c.text;
        if (!ok) continue;
        EXPECT_EQ(str(v.kind), c.kind) << c.text;
        EXPECT_EQ(str(v.text), c.canonical) << c.text;
        EXPECT_STREQ(family, c.family) << c.text;
    }
    const std::pair<const char *, const char *> macs[] = {
        {"00:1A:2B:3C:4D:5E", "00:1a:2b:3c:4d:5e"}, {"ff:ff:ff:ff:ff:ff", "ff:ff:ff:ff:ff:ff"},
        {"00-1a-2b-3c-4d-5e", nullptr},           {"00:1a:2b:3c:4d:5", nullptr},
        {"00:1a:2b:3c:4d:5e:", nullptr},          {"00:1a:2b:3c:4d:5g", nullptr},
    };
    for (const auto &[text, canonical] : macs) {
        nrc_policy_value v{};
        bool ok = nrc_policy_parse_mac(&f.ctx, S(text), &v);
        ASSERT_EQ(ok, canonical != nullptr) << text;
        if (ok) {
            EXPECT_EQ(str(v.kind), "mac");
            EXPECT_EQ(str(v.text), canonical);
        }
    }
    EXPECT_EQ(f.result.note_count, 0u);  // callers report
}

TEST(PolicyRoutines, SuggestionsTakeTheNearestThenTheFirstInByteOrder) {
    CtxFixture f;
    const nrc_policy_str tied[] = {S("beta"), S("alpha"), S("Alphb")};
    // "alphb" is 1 from "Alphb" (lower-cased) and from "alpha"; "Alphb" wins in byte order.
    EXPECT_EQ(str(nrc_policy_suggestion(&f.ctx, S("alphx"), tied, 3)), "Alphb");
    const nrc_policy_str one[] = {S("zzzzzzzzzz")};
    EXPECT_EQ(str(nrc_policy_suggestion(&f.ctx, S("a"), one, 1)), "zzzzzzzzzz");
    EXPECT_EQ(str(nrc_policy_suggestion(&f.ctx, S("a"), one, 0)), "<none>");
    // Characters, not bytes: one two-byte letter differs by one edit.
    const nrc_policy_str accents[] = {S("caf\u00e9"), S("cafe12")};
    EXPECT_EQ(str(nrc_policy_suggestion(&f.ctx, S("CAF\u00c9x"), accents, 2)), "caf\u00e9");
    EXPECT_EQ(str(nrc_policy_chain_suggestion(&f.ctx, S("x"))), "<none>");  // no chains yet
    EXPECT_FALSE(f.ctx.failed);
}

// A context with vendor and customer apps loaded, as the driver's first steps leave it.
struct ResolverFixture : CtxFixture {
    ModuleBuilder module;
    std::vector<nrc_policy_live_app> live;
    explicit ResolverFixture(std::vector<nrc_policy_live_app> vendor) : live(std::move(vendor)) {
        ctx.module = &module.ir;
        ctx.inputs.live_app_count = live.size();
        ctx.inputs.live_apps = live.data();
    }
    void load() {
        ASSERT_TRUE(nrc_policy_registry_init(&ctx));
        ASSERT_TRUE(nrc_policy_load_vendor(&ctx));
        ASSERT_TRUE(nrc_policy_lower_apps(&ctx));
        ASSERT_TRUE(nrc_policy_build_resolver(&ctx));
    }
    std::string resolve(const char *token) {
        nrc_policy_value v{};
        if (!nrc_policy_app_value(&ctx, "r.nrb", 7, S(token), &v)) return "-";
        return v.has_number ? str(v.kind) + " " + std::to_string(v.number) : str(v.kind) + " " + str(v.text);
    }
};

TEST(PolicyResolver, ResolvesNamesAndSlugsAndReportsAmbiguity) {
    ResolverFixture f({{1, S("zoom"), S("zoom"), S("c")}, {2, S("Video"), S("video-main"), S("c")}});
    f.module.app("Video", 4200, "video-local");
    f.load();
    EXPECT_EQ(f.resolve("zoom"), "app_slug zoom");  // name equal to slug: one token, one app
    EXPECT_EQ(f.resolve("video-main"), "app_slug video-main");
    EXPECT_EQ(f.resolve("video-local"), "customer_app_id 4200");
    EXPECT_EQ(f.resolve("Video"), "-");
    EXPECT_EQ(f.resolve("ZOOM"), "-");
    EXPECT_EQ(f.notes(), (Strings{"E580 app token \"Video\" is ambiguous; use one of the explicit slugs "
                                  "[\"video-local\" \"video-main\"]",
                                  "E570 unknown app \"ZOOM\"; did you mean \"zoom\"?"}));
    EXPECT_EQ(str(f.result.notes[1].file), "r.nrb");
    EXPECT_EQ(f.result.notes[1].position, 7u);
    EXPECT_FALSE(nrc_policy_app_value(&f.ctx, nullptr, 0, S("zoom"), nullptr));
    EXPECT_STREQ(f.diag.message, "missing policy app value output");
}

TEST(PolicyResolver, NoAppsMeansNoSuggestion) {
    ResolverFixture f({});
    f.load();
    EXPECT_EQ(f.resolve("anything"), "-");
    EXPECT_EQ(f.notes(), Strings{"E570 unknown app \"anything\""});
}

}  // namespace
