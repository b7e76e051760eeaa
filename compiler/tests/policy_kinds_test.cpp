// Map, app, relabel, shaper, classifier and score bodies, read from record objects
// built directly in Ruby: plain objects of the record classes holding @location,
// @name, @attributes and @positions exactly as the collector receives them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <mruby.h>
#include <mruby/proc.h>

#include "frontend/policy_ir.h"
#include "policy_fixture.h"

namespace {

// Collects what `ruby` builds; the first declaration, or null with the diagnostic in
// f.error().
const nrc_policy_decl *collect(PolicyFixture &f, const std::string &ruby) {
    if (!f.error().empty()) return nullptr;
    f.ruby(ruby);
    if (!f.error().empty() || !f.collect()) return nullptr;
    return f.ir.first;
}

std::vector<std::string> texts(const char *const *t, uint64_t n) {
    return n ? std::vector<std::string>(t, t + n) : std::vector<std::string>{};
}

using Strings = std::vector<std::string>;
using Decls = std::vector<const nrc_policy_decl *>;

struct Refusal {
    const char *ruby;
    const char *error;
};

void expect_refusals(const std::vector<Refusal> &cases) {
    for (const Refusal &c : cases) {
        PolicyFixture f;
        EXPECT_EQ(collect(f, c.ruby), nullptr) << c.ruby;
        EXPECT_EQ(f.error(), c.error) << c.ruby;
        EXPECT_EQ(f.ir.count, 0u) << c.ruby;
    }
}

// ---- map ----

TEST(PolicyKindsMap, ReadsKeyMembersAndLeavesAbsentPropertiesZero) {
    PolicyFixture f;
    const nrc_policy_decl *d =
        collect(f, R"(Nrc.rec(Nrc::Map, "r", {key: :ip, members: ["10.0.0.0/8", "192.0.2.1"]}, {members: at(7, 3)}))");
    ASSERT_NE(d, nullptr) << f.error();
    ASSERT_EQ(d->decl_kind, NRC_POLICY_MAP);
    const nrc_policy_map &m = d->map;
    EXPECT_STREQ(m.key, "ip");
    EXPECT_TRUE(m.has_key);
    EXPECT_EQ(pos_text(m.key_pos), "t.nrb:3:5");  // no kept position: the declaration's
    EXPECT_TRUE(m.has_members);
    EXPECT_EQ(texts(m.members, m.member_count), (Strings{"10.0.0.0/8", "192.0.2.1"}));
    EXPECT_EQ(pos_text(m.members_pos), "t.nrb:7:3");
    EXPECT_FALSE(m.has_file || m.has_capacity || m.key_invalid || m.members_invalid);
    EXPECT_EQ(m.file, nullptr);
    EXPECT_EQ(m.capacity, 0);
    EXPECT_EQ(pos_text(m.file_pos), "-");
    EXPECT_EQ(pos_text(m.capacity_pos), "-");
}

TEST(PolicyKindsMap, WrongValuesSetFlagsAndRaiseNothing) {
    PolicyFixture f;
    const nrc_policy_decl *d = collect(f, R"(
        Nrc.rec(Nrc::Map, "r", {key: 7, file: "a\0b", members: ["a", 5], capacity: "256"},
                {key: at(4), file: at(5), members: at(6), capacity: at(7)})
        Nrc.rec(Nrc::Map, "r", {key: nil, file: :f, members: "a", capacity: 2.0})
        Nrc.rec(Nrc::Map, "r", {members: ["ok", "a\0"], capacity: 4611686018427387904, file: "", key: "mac"})
        Nrc.rec(Nrc::Map, "r", {members: []}))");
    ASSERT_NE(d, nullptr) << f.error();
    ASSERT_EQ(f.ir.count, 4u);
    for (const nrc_policy_decl *x : Decls{d, d->next}) {
        const nrc_policy_map &m = x->map;
        EXPECT_TRUE(m.key_invalid && m.file_invalid && m.members_invalid && m.capacity_invalid);
        EXPECT_TRUE(m.has_key && m.has_file && m.has_members && m.has_capacity);
        EXPECT_EQ(m.key, nullptr);
        EXPECT_EQ(m.file, nullptr);
        EXPECT_EQ(m.member_count, 0u);
        EXPECT_EQ(m.members, nullptr);
        EXPECT_EQ(m.capacity, 0);
    }
    EXPECT_EQ(pos_text(d->map.capacity_pos), "t.nrb:7:1");
    EXPECT_EQ(pos_text(d->next->map.file_pos), "t.nrb:3:5");

    const nrc_policy_map &third = d->next->next->map;
    EXPECT_TRUE(third.members_invalid);  // an element holding NUL
    EXPECT_EQ(third.member_count, 0u);
    EXPECT_EQ(third.capacity, 4611686018427387904);  // beyond the immediate integers
    EXPECT_STREQ(third.file, "");
    EXPECT_STREQ(third.key, "mac");

    const nrc_policy_map &empty = d->next->next->next->map;
    EXPECT_TRUE(empty.has_members);
    EXPECT_FALSE(empty.members_invalid);
    EXPECT_EQ(empty.member_count, 0u);
}

TEST(PolicyKindsMap, Refusals) {
    expect_refusals({
        {R"(Nrc.rec(Nrc::Map, "r", {key: "i\0p"}, {key: at(4)}))", "t.nrb:3:5 E_DECL policy attributes cannot contain NUL"},
        {R"(Nrc.rec(Nrc::Map, "r", {key: :ip}, {key: ["t.nrb", 0, 1]}))", "t.nrb:3:5 E_DECL invalid policy source position"},
        {R"(Nrc.rec(Nrc::Map, "r", {file: "f"}, [at(3)]))", "t.nrb:3:5 E_DECL expected policy attributes"},
        // The list is read at its own position.
        {R"(Nrc.rec(Nrc::Map, "r", {members: ["a"], capacity: 1}, {members: at(6), capacity: ["t.nrb", 1]}))",
         "t.nrb:6:1 E_DECL invalid policy declaration record"},
    });
}

// ---- app ----

TEST(PolicyKindsApp, ReadsIdSlugAndCategory) {
    PolicyFixture f;
    const nrc_policy_decl *d = collect(f, R"(
        Nrc.rec(Nrc::PolicyApp, "r", {id: 9001, slug: "acme", category: "video"})
        Nrc.rec(Nrc::App, "r", {category: "", slug: "b", id: -4}))");
    ASSERT_NE(d, nullptr) << f.error();
    EXPECT_EQ(d->decl_kind, NRC_POLICY_APP);
    EXPECT_EQ(d->app.id, 9001);
    EXPECT_STREQ(d->app.slug, "acme");
    EXPECT_STREQ(d->app.category, "video");
    ASSERT_NE(d->next, nullptr);
    EXPECT_EQ(d->next->decl_kind, NRC_POLICY_APP);
    EXPECT_EQ(d->next->app.id, -4);
    EXPECT_STREQ(d->next->app.category, "");
}

TEST(PolicyKindsApp, Refusals) {
    expect_refusals({
        {R"(Nrc.rec(Nrc::PolicyApp, "r", {id: 1, slug: "a"}, {id: at(4), slug: at(5)}))",
         "t.nrb:3:5 E_DECL policy app requires id, slug and category"},
        {R"(Nrc.rec(Nrc::PolicyApp, "r", {}))", "t.nrb:3:5 E_DECL policy app requires id, slug and category"},
        // A nil value is present: the type check then fails at that property.
        {R"(Nrc.rec(Nrc::PolicyApp, "r", {id: 1, slug: "a", category: nil}, {category: at(7)}))",
         "t.nrb:7:1 E_DECL expected string"},
        {R"(Nrc.rec(Nrc::PolicyApp, "r", {id: "1", slug: "a", category: "c"}, {id: at(5)}))",
         "t.nrb:5:1 E_DECL expected integer"},
        {R"(Nrc.rec(Nrc::PolicyApp, "r", {id: 1, slug: :a, category: "c"}, {id: at(5), slug: at(6)}))",
         "t.nrb:6:1 E_DECL expected string"},
        {R"(Nrc.rec(Nrc::App, "r", {id: 1.0, slug: "a", category: "c"}))", "t.nrb:3:5 E_DECL expected integer"},
    });
}

// ---- relabel ----

TEST(PolicyKindsRelabel, ReadsEveryPropertyAndDefaults) {
    PolicyFixture f;
    const nrc_policy_decl *d = collect(f, R"(
        Nrc.rec(Nrc::PolicyRelabel, "r", {where: cond(4), priority: 5, set_app: "zoom", set_app_count: 1,
                                 replaces_dns: true}, {set_app: at(6, 2)})
        Nrc.rec(Nrc::Relabel, "r", {})
        Nrc.rec(Nrc::PolicyRelabel, "r", {replaces_dns: false}, {}))");
    ASSERT_NE(d, nullptr) << f.error();
    const nrc_policy_relabel &l = d->relabel;
    EXPECT_EQ(d->decl_kind, NRC_POLICY_RELABEL);
    EXPECT_TRUE(l.where.given);
    EXPECT_EQ(pos_text(l.where.pos), "t.nrb:4:7");
    EXPECT_TRUE(mrb_proc_p(l.where.proc));
    EXPECT_EQ(l.where.lowered, nullptr);
    EXPECT_EQ(l.priority, 5);
    EXPECT_STREQ(l.set_app, "zoom");
    EXPECT_EQ(l.set_app_count, 1);
    EXPECT_TRUE(l.replaces_dns);
    EXPECT_EQ(pos_text(l.set_app_pos), "t.nrb:6:2");

    for (const nrc_policy_decl *x : Decls{d->next, d->next->next}) {
        const nrc_policy_relabel &e = x->relabel;
        EXPECT_EQ(x->decl_kind, NRC_POLICY_RELABEL);
        EXPECT_FALSE(e.where.given);
        EXPECT_EQ(pos_text(e.where.pos), "-");
        EXPECT_EQ(e.priority, 0);
        EXPECT_EQ(e.set_app, nullptr);
        EXPECT_FALSE(e.replaces_dns);
        EXPECT_EQ(pos_text(e.set_app_pos), "t.nrb:3:5");  // the declaration's, set_app or not
    }
}

TEST(PolicyKindsRelabel, Refusals) {
    expect_refusals({
        {R"(Nrc.rec(Nrc::PolicyRelabel, "r", {replaces_dns: "yes"}, {replaces_dns: at(6)}))", "t.nrb:6:1 E_DECL expected boolean"},
        {R"(Nrc.rec(Nrc::PolicyRelabel, "r", {replaces_dns: nil}))", "t.nrb:3:5 E_DECL expected boolean"},
        {R"(Nrc.rec(Nrc::PolicyRelabel, "r", {where: ["x", at(4)]}, {where: at(3)}))",
         "t.nrb:3:1 E_DECL expected deferred policy condition"},
        {R"(Nrc.rec(Nrc::PolicyRelabel, "r", {where: [proc {}]}))", "t.nrb:3:5 E_DECL invalid policy declaration record"},
        {R"(Nrc.rec(Nrc::PolicyRelabel, "r", {priority: nil}, {priority: at(5)}))", "t.nrb:5:1 E_DECL expected integer"},
        {R"(Nrc.rec(Nrc::PolicyRelabel, "r", {set_app: :zoom}, {set_app: at(5)}))", "t.nrb:5:1 E_DECL expected string"},
        {R"(Nrc.rec(Nrc::PolicyRelabel, "r", {set_app_count: "1"}, {set_app: at(5)}))", "t.nrb:3:5 E_DECL expected integer"},
        // set_app's position is taken even when set_app is absent.
        {R"(Nrc.rec(Nrc::PolicyRelabel, "r", {}, {set_app: ["t.nrb", 1, 0]}))", "t.nrb:3:5 E_DECL invalid policy source position"},
    });
}

// ---- shaper ----

TEST(PolicyKindsShaper, ReadsRatesScopeAndUnsupportedSettings) {
    PolicyFixture f;
    const nrc_policy_decl *d = collect(f, R"(
        Nrc.rec(Nrc::Shaper, "r", {rate: "10 mbit", per: :subscriber, unsupported: [["burst", at(8, 4)], ["dscp", at(9)]]},
                {rate: at(4)})
        Nrc.rec(Nrc::Shaper, "r", {up: :fast, down: 10, per: [:subscriber, 3, "app"]})
        Nrc.rec(Nrc::Shaper, "r", {per: []})
        Nrc.rec(Nrc::Shaper, "r", {per: nil, unsupported: []}))");
    ASSERT_NE(d, nullptr) << f.error();
    const nrc_policy_shaper &s = d->shaper;
    EXPECT_EQ(d->decl_kind, NRC_POLICY_SHAPER);
    EXPECT_TRUE(s.rate.given);
    EXPECT_FALSE(s.rate.invalid);
    EXPECT_STREQ(s.rate.value_text, "10 mbit");
    EXPECT_EQ(pos_text(s.rate.pos), "t.nrb:4:1");
    for (const nrc_policy_shaper_value *v : {&s.up, &s.down})
        EXPECT_TRUE(!v->given && !v->invalid && !v->value_text && pos_text(v->pos) == "-");
    EXPECT_TRUE(s.has_per);
    EXPECT_FALSE(s.per_is_list || s.per_invalid);
    EXPECT_EQ(texts(s.per, s.per_count), (Strings{"subscriber"}));
    EXPECT_EQ(pos_text(s.per_pos), "t.nrb:3:5");
    EXPECT_EQ(texts(s.unsupported, s.unsupported_count), (Strings{"burst", "dscp"}));
    EXPECT_EQ(pos_text(s.unsupported_pos[0]), "t.nrb:8:4");
    EXPECT_EQ(pos_text(s.unsupported_pos[1]), "t.nrb:9:1");

    const nrc_policy_shaper &bad = d->next->shaper;
    EXPECT_TRUE(bad.up.given && bad.up.invalid && !bad.up.value_text);
    EXPECT_TRUE(bad.down.given && bad.down.invalid);
    EXPECT_FALSE(bad.rate.given);
    EXPECT_TRUE(bad.per_is_list && bad.per_invalid);
    EXPECT_EQ(texts(bad.per, bad.per_count), (Strings{"subscriber", "app"}));  // 3 skipped

    const nrc_policy_shaper &empty = d->next->next->shaper;
    EXPECT_TRUE(empty.has_per && empty.per_is_list && !empty.per_invalid);
    EXPECT_EQ(empty.per_count, 0u);

    const nrc_policy_shaper &nil_per = d->next->next->next->shaper;
    EXPECT_TRUE(nil_per.has_per && nil_per.per_invalid && !nil_per.per_is_list);
    EXPECT_EQ(nil_per.per_count, 0u);
    EXPECT_EQ(nil_per.unsupported_count, 0u);
}

TEST(PolicyKindsShaper, Refusals) {
    expect_refusals({
        {R"(Nrc.rec(Nrc::Shaper, "r", {unsupported: "burst"}))", "t.nrb:3:5 E_DECL invalid shaper declaration record"},
        {R"(Nrc.rec(Nrc::Shaper, "r", {unsupported: [["burst"]]}))", "t.nrb:3:5 E_DECL invalid policy declaration record"},
        {R"(Nrc.rec(Nrc::Shaper, "r", {unsupported: [nil]}))", "t.nrb:3:5 E_DECL invalid policy declaration record"},
        {R"(Nrc.rec(Nrc::Shaper, "r", {unsupported: [[:burst, at(4)]]}))", "t.nrb:3:5 E_DECL expected string"},
        {R"(Nrc.rec(Nrc::Shaper, "r", {unsupported: [["burst", ["t.nrb", 4]]]}))",
         "t.nrb:3:5 E_DECL invalid policy declaration record"},
        // Rates and scope entries are kept as written text: NUL is still refused.
        {R"(Nrc.rec(Nrc::Shaper, "r", {up: "1\0"}, {up: at(4)}))", "t.nrb:3:5 E_DECL policy attributes cannot contain NUL"},
        {R"(Nrc.rec(Nrc::Shaper, "r", {per: ["a\0"]}))", "t.nrb:3:5 E_DECL policy attributes cannot contain NUL"},
        {R"(Nrc.rec(Nrc::Shaper, "r", {down: "1"}, {down: at(0)}))", "t.nrb:3:5 E_DECL invalid policy source position"},
    });
}

// ---- classifier ----

TEST(PolicyKindsClassifier, ReadsModeAndValues) {
    PolicyFixture f;
    const nrc_policy_decl *d = collect(f, R"(
        Nrc.rec(Nrc::PolicyClassifier, "r", {mode: :latest, values: [["streaming", at(5), cond(6)], ["other", at(8, 2), nil]]},
                {mode: at(4)})
        Nrc.rec(Nrc::PolicyClassifier, "r", {mode: 1, values: []})
        Nrc.rec(Nrc::PolicyClassifier, "r", {}))");
    ASSERT_NE(d, nullptr) << f.error();
    const nrc_policy_classifier &c = d->classifier;
    EXPECT_EQ(d->decl_kind, NRC_POLICY_CLASSIFIER);
    EXPECT_STREQ(c.mode, "latest");
    EXPECT_TRUE(c.has_mode && !c.mode_invalid);
    EXPECT_EQ(pos_text(c.mode_pos), "t.nrb:4:1");
    ASSERT_EQ(c.value_count, 2u);
    EXPECT_STREQ(c.values[0].name, "streaming");
    EXPECT_EQ(pos_text(c.values[0].pos), "t.nrb:5:1");
    EXPECT_TRUE(c.values[0].where.given);
    EXPECT_EQ(pos_text(c.values[0].where.pos), "t.nrb:6:7");
    EXPECT_STREQ(c.values[1].name, "other");
    EXPECT_EQ(pos_text(c.values[1].pos), "t.nrb:8:2");
    EXPECT_FALSE(c.values[1].where.given);

    const nrc_policy_classifier &bad = d->next->classifier;
    EXPECT_TRUE(bad.has_mode && bad.mode_invalid);
    EXPECT_EQ(bad.mode, nullptr);
    EXPECT_EQ(bad.value_count, 0u);

    const nrc_policy_classifier &none = d->next->next->classifier;
    EXPECT_FALSE(none.has_mode);
    EXPECT_EQ(none.value_count, 0u);
    EXPECT_EQ(none.values, nullptr);
}

TEST(PolicyKindsClassifier, Refusals) {
    expect_refusals({
        {R"(Nrc.rec(Nrc::PolicyClassifier, "r", {values: "streaming"}))", "t.nrb:3:5 E_DECL invalid classifier declaration record"},
        {R"(Nrc.rec(Nrc::PolicyClassifier, "r", {values: [nil]}))", "t.nrb:3:5 E_DECL invalid policy declaration record"},
        {R"(Nrc.rec(Nrc::PolicyClassifier, "r", {values: [[]]}))", "t.nrb:3:5 E_DECL invalid policy declaration record"},
        {R"(Nrc.rec(Nrc::PolicyClassifier, "r", {values: [["streaming"]]}))", "t.nrb:3:5 E_DECL invalid policy declaration record"},
        // Once a value's position is read, its errors cite it.
        {R"(Nrc.rec(Nrc::PolicyClassifier, "r", {values: [["streaming", at(5)]]}))",
         "t.nrb:5:1 E_DECL invalid policy declaration record"},
        {R"(Nrc.rec(Nrc::PolicyClassifier, "r", {values: [["s", at(5), ["x", at(6)]]]}))",
         "t.nrb:5:1 E_DECL expected deferred policy condition"},
        {R"(Nrc.rec(Nrc::PolicyClassifier, "r", {values: [[:streaming, at(5), nil]]}))", "t.nrb:3:5 E_DECL expected string"},
        // ...and only while that value is read.
        {R"(Nrc.rec(Nrc::PolicyClassifier, "r", {values: [["a", at(5), nil], [7]]}))", "t.nrb:3:5 E_DECL expected string"},
        {R"(Nrc.rec(Nrc::PolicyClassifier, "r", {mode: "a\0"}))", "t.nrb:3:5 E_DECL policy attributes cannot contain NUL"},
    });
}

// ---- score ----

TEST(PolicyKindsScore, ReadsPropertyTriplesByTheirState) {
    PolicyFixture f;
    const nrc_policy_decl *d = collect(f, R"(
        Nrc.rec(Nrc::Score, "r", {title: ["Risk", 1, at(3)], scale: [[1, 5], 1, at(4)], window: [300, 1, at(5)],
                         per: ["flow.src_ip", 1, at(6)], capacity: [9223372036854775807, 1, at(7)],
                         eviction: ["lru", 1, at(8)], bands: [[[5, 0], [4, nil], [nil, 2]], 1, at(9)],
                         repeated: [["title", at(10)]], unknown: [["colour", at(11, 5)]]})
        Nrc.rec(Nrc::Score, "r", {title: ["Risk", 0, at(3)], scale: [nil, 1, at(4)], bands: [nil, 2, at(9)],
                         window: [[1, 2], 2, at(5)]}))");
    ASSERT_NE(d, nullptr) << f.error();
    const nrc_policy_score &s = d->score;
    EXPECT_EQ(d->decl_kind, NRC_POLICY_SCORE);
    const nrc_policy_score_value *values[] = {&s.title_value, &s.scale_value, &s.window_value, &s.per_value,
                                              &s.capacity_value, &s.eviction_value, &s.bands_value};
    const char *lines[] = {"t.nrb:3:1", "t.nrb:4:1", "t.nrb:5:1", "t.nrb:6:1", "t.nrb:7:1", "t.nrb:8:1", "t.nrb:9:1"};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_TRUE(values[i]->given && values[i]->valid) << i;
        EXPECT_EQ(pos_text(values[i]->pos), lines[i]);
    }
    EXPECT_STREQ(s.title, "Risk");
    EXPECT_EQ(s.scale_low, 1);
    EXPECT_EQ(s.scale_high, 5);
    EXPECT_EQ(s.window, 300);
    EXPECT_STREQ(s.per, "flow.src_ip");
    EXPECT_EQ(s.capacity, INT64_MAX);
    EXPECT_STREQ(s.eviction, "lru");
    ASSERT_EQ(s.band_count, 3u);
    EXPECT_TRUE(s.bands[0].has_rating && s.bands[0].has_threshold);
    EXPECT_EQ(s.bands[0].rating, 5);
    EXPECT_EQ(s.bands[0].threshold, 0);
    EXPECT_TRUE(s.bands[1].has_rating && !s.bands[1].has_threshold);
    EXPECT_EQ(s.bands[1].rating, 4);
    EXPECT_TRUE(!s.bands[2].has_rating && s.bands[2].has_threshold);
    EXPECT_EQ(s.bands[2].threshold, 2);
    EXPECT_EQ(texts(s.repeated, s.repeated_count), (Strings{"title"}));
    EXPECT_EQ(pos_text(s.repeated_pos[0]), "t.nrb:10:1");
    EXPECT_EQ(texts(s.unknown, s.unknown_count), (Strings{"colour"}));
    EXPECT_EQ(pos_text(s.unknown_pos[0]), "t.nrb:11:5");
    EXPECT_EQ(s.term_count, 0u);

    // Given but not valid: a state other than 1, or a nil value. Nothing is read.
    const nrc_policy_score &n = d->next->score;
    for (const nrc_policy_score_value *v : {&n.title_value, &n.scale_value, &n.bands_value, &n.window_value})
        EXPECT_TRUE(v->given && !v->valid);
    EXPECT_FALSE(n.per_value.given || n.per_value.valid);
    EXPECT_EQ(pos_text(n.per_value.pos), "-");
    EXPECT_EQ(n.title, nullptr);
    EXPECT_EQ(n.band_count, 0u);
    EXPECT_EQ(n.window, 0);
}

TEST(PolicyKindsScore, ReadsTermsAndMeasures) {
    PolicyFixture f;
    const nrc_policy_decl *d = collect(f, R"(
        Nrc.rec(Nrc::Score, "r", {terms: [
          ["flows", at(5), nil, {}],
          ["apps", at(7, 3), "Many apps", {
            where: cond(8), weight: [3, 1, at(9)], max: [nil, 1, at(10)], repeated: [["weight", at(11)]],
            measures: [["windows", true, 300, nil, at(12)],
                       ["distinct", true, "flow.app.vendor", 16, at(13)],
                       ["count", true, nil, false, at(14)],
                       ["count", false, 5, nil, at(15)],
                       ["distinct", false, nil, nil, at(16)]]}]]}))");
    ASSERT_NE(d, nullptr) << f.error();
    const nrc_policy_score &s = d->score;
    ASSERT_EQ(s.term_count, 2u);

    const nrc_policy_term &plain = s.terms[0];
    EXPECT_STREQ(plain.name, "flows");
    EXPECT_EQ(plain.label, nullptr);
    EXPECT_EQ(pos_text(plain.pos), "t.nrb:5:1");
    EXPECT_EQ(plain.measure_count, 0u);
    EXPECT_FALSE(plain.where.given);
    EXPECT_FALSE(plain.weight_value.given || plain.max_value.given);

    const nrc_policy_term &t = s.terms[1];
    EXPECT_STREQ(t.name, "apps");
    EXPECT_STREQ(t.label, "Many apps");
    EXPECT_EQ(pos_text(t.pos), "t.nrb:7:3");
    EXPECT_TRUE(t.where.given);
    EXPECT_EQ(pos_text(t.where.pos), "t.nrb:8:7");
    EXPECT_TRUE(t.weight_value.given && t.weight_value.valid);
    EXPECT_EQ(t.weight, 3);
    EXPECT_TRUE(t.max_value.given && !t.max_value.valid);
    EXPECT_EQ(pos_text(t.max_value.pos), "t.nrb:10:1");
    EXPECT_EQ(t.max, 0);
    EXPECT_EQ(texts(t.repeated, t.repeated_count), (Strings{"weight"}));
    EXPECT_EQ(pos_text(t.repeated_pos[0]), "t.nrb:11:1");

    ASSERT_EQ(t.measure_count, 5u);
    const nrc_policy_measure &windows = t.measures[0];
    EXPECT_STREQ(windows.name, "windows");
    EXPECT_TRUE(windows.args_ok && windows.has_windows && !windows.limit_given && !windows.limit_set);
    EXPECT_EQ(windows.windows, 300);
    EXPECT_EQ(pos_text(windows.pos), "t.nrb:12:1");
    const nrc_policy_measure &distinct = t.measures[1];
    EXPECT_STREQ(distinct.distinct, "flow.app.vendor");
    EXPECT_TRUE(distinct.limit_given && distinct.limit_set && !distinct.has_windows);
    EXPECT_EQ(distinct.limit, 16);
    const nrc_policy_measure &count = t.measures[2];
    EXPECT_TRUE(count.limit_given && !count.limit_set);
    EXPECT_EQ(count.distinct, nullptr);
    // The argument only counts for the measure that takes it.
    const nrc_policy_measure &odd = t.measures[3];
    EXPECT_FALSE(odd.args_ok || odd.has_windows);
    EXPECT_EQ(odd.windows, 0);
    EXPECT_EQ(odd.distinct, nullptr);
    EXPECT_EQ(t.measures[4].distinct, nullptr);
    EXPECT_FALSE(t.measures[4].args_ok);
}

TEST(PolicyKindsScore, Refusals) {
    expect_refusals({
        {R"(Nrc.rec(Nrc::Score, "r", {title: ["Risk", 1]}))", "t.nrb:3:5 E_DECL invalid policy declaration record"},
        {R"(Nrc.rec(Nrc::Score, "r", {title: []}))", "t.nrb:3:5 E_DECL invalid policy declaration record"},
        {R"(Nrc.rec(Nrc::Score, "r", {title: "Risk"}))", "t.nrb:3:5 E_DECL invalid policy declaration record"},
        {R"(Nrc.rec(Nrc::Score, "r", {title: ["Risk", "1", at(4)]}))", "t.nrb:3:5 E_DECL expected integer"},
        {R"(Nrc.rec(Nrc::Score, "r", {title: ["Risk", 1, ["t.nrb", 1, 0]]}))", "t.nrb:3:5 E_DECL invalid policy source position"},
        {R"(Nrc.rec(Nrc::Score, "r", {title: [:Risk, 1, at(4)]}))", "t.nrb:3:5 E_DECL expected string"},
        {R"(Nrc.rec(Nrc::Score, "r", {scale: [[1], 1, at(4)]}))", "t.nrb:3:5 E_DECL invalid policy declaration record"},
        {R"(Nrc.rec(Nrc::Score, "r", {scale: [[1, "5"], 1, at(4)]}))", "t.nrb:3:5 E_DECL expected integer"},
        {R"(Nrc.rec(Nrc::Score, "r", {window: [1.5, 1, at(4)]}))", "t.nrb:3:5 E_DECL expected integer"},
        {R"(Nrc.rec(Nrc::Score, "r", {eviction: [:lru, 1, at(4)]}))", "t.nrb:3:5 E_DECL expected string"},
        {R"(Nrc.rec(Nrc::Score, "r", {bands: [{5 => 0}, 1, at(4)]}))", "t.nrb:3:5 E_DECL invalid score bands record"},
        {R"(Nrc.rec(Nrc::Score, "r", {bands: [[[5]], 1, at(4)]}))", "t.nrb:3:5 E_DECL invalid policy declaration record"},
        {R"(Nrc.rec(Nrc::Score, "r", {bands: [[nil], 1, at(4)]}))", "t.nrb:3:5 E_DECL invalid policy declaration record"},
        {R"(Nrc.rec(Nrc::Score, "r", {bands: [[["5", 0]], 1, at(4)]}))", "t.nrb:3:5 E_DECL expected integer"},
        {R"(Nrc.rec(Nrc::Score, "r", {unknown: "colour"}))", "t.nrb:3:5 E_DECL invalid score declaration record"},
        {R"(Nrc.rec(Nrc::Score, "r", {repeated: [["title"]]}))", "t.nrb:3:5 E_DECL invalid policy declaration record"},
        {R"(Nrc.rec(Nrc::Score, "r", {terms: "flows"}))", "t.nrb:3:5 E_DECL invalid score declaration record"},
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [nil]}))", "t.nrb:3:5 E_DECL invalid policy declaration record"},
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [["flows"]]}))", "t.nrb:3:5 E_DECL invalid policy declaration record"},
        // From its position on, a term's errors cite it.
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [["flows", at(5), nil]]}))", "t.nrb:5:1 E_DECL invalid policy declaration record"},
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [["flows", at(5), :label, {}]]}))", "t.nrb:5:1 E_DECL expected string"},
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [["flows", at(5), nil, []]]}))", "t.nrb:5:1 E_DECL expected policy attributes"},
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [["flows", at(5), nil, {colour: 1, where: 3}]]}))",
         "t.nrb:5:1 E_DECL unsupported property in policy declaration"},
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [["flows", at(5), nil, {"where" => nil}]]}))",
         "t.nrb:5:1 E_DECL policy property names must be symbols"},
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [["flows", at(5), nil, {where: ["x", at(6)]}]]}))",
         "t.nrb:5:1 E_DECL expected deferred policy condition"},
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [["flows", at(5), nil, {weight: ["3", 1, at(6)]}]]}))",
         "t.nrb:5:1 E_DECL expected integer"},
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [["flows", at(5), nil, {max: [3, nil, at(6)]}]]}))",
         "t.nrb:5:1 E_DECL expected integer"},
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [["flows", at(5), nil, {repeated: "max"}]]}))",
         "t.nrb:5:1 E_DECL invalid score declaration record"},
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [["flows", at(5), nil, {measures: "count"}]]}))",
         "t.nrb:5:1 E_DECL invalid score term record"},
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [["flows", at(5), nil, {measures: [["count", true, nil]]}]]}))",
         "t.nrb:5:1 E_DECL invalid policy declaration record"},
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [["flows", at(5), nil, {measures: [["count", true, nil, nil]]}]]}))",
         "t.nrb:5:1 E_DECL invalid policy declaration record"},
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [["flows", at(5), nil, {measures: [["count", 1, nil, nil, at(6)]]}]]}))",
         "t.nrb:5:1 E_DECL expected boolean"},
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [["flows", at(5), nil, {measures: [["count", true, nil, true, at(6)]]}]]}))",
         "t.nrb:5:1 E_DECL expected integer"},
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [["flows", at(5), nil, {measures: [["windows", true, "300", nil, at(6)]]}]]}))",
         "t.nrb:5:1 E_DECL expected integer"},
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [["flows", at(5), nil, {measures: [["distinct", true, :app, nil, at(6)]]}]]}))",
         "t.nrb:5:1 E_DECL expected string"},
        // The next term starts again at the declaration.
        {R"(Nrc.rec(Nrc::Score, "r", {terms: [["flows", at(5), nil, {}], [3]]}))", "t.nrb:3:5 E_DECL expected string"},
    });
}

}  // namespace
