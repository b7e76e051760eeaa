#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/policy_ir.h"
#include "policy_fixture.h"

namespace {

using Strings = std::vector<std::string>;

Strings texts(const char *const *list, uint64_t count) {
    Strings out;
    for (uint64_t i = 0; i < count; ++i) out.emplace_back(list[i] ? list[i] : "(null)");
    return out;
}

std::string text(const char *s) { return s ? s : "(null)"; }

TEST(PolicyRule, NoAttributesGivesTheDefaults) {
    PolicyFixture f;
    f.ruby(R"(Nrc.rec(Nrc::Policy, "bare"))");
    ASSERT_TRUE(f.collect()) << f.error();
    const nrc_policy_rule &r = f.ir.first->rule;
    EXPECT_TRUE(r.enabled);
    EXPECT_FALSE(r.all_traffic);
    EXPECT_FALSE(r.has_chain_position);
    EXPECT_EQ(r.chain, nullptr);
    EXPECT_EQ(r.action, nullptr);
    EXPECT_EQ(r.note, nullptr);
    EXPECT_FALSE(r.where.given);
    EXPECT_EQ(pos_text(r.where.pos), "-");
    EXPECT_EQ(r.schedule, nullptr);
    EXPECT_EQ(r.option_count, 0u);
    EXPECT_EQ(r.options, nullptr);
    EXPECT_EQ(pos_text(r.action_pos), "t.nrb:3:5");
    EXPECT_EQ(pos_text(r.starts_at_pos), "-");
    EXPECT_EQ(pos_text(r.expires_at_pos), "-");
}

TEST(PolicyRule, ReadsEveryPropertyWithItsPosition) {
    PolicyFixture f;
    f.ruby(R"(
      Nrc.rec(Nrc::Policy, "full",
        {chain: :main, position: -3, where: cond(5), action: "shape", action_options: {log: true, shaper: :slow},
         note: "a\0b", enabled: false, all_traffic: true, starts_at: "2026-01-01T00:00:00Z",
         expires_at: "2026-02-01T00:00:00Z",
         schedule: {days: ["mon", "tue"], start: "09:00", end: "17:00", utc_offset: -3600}},
        {chain: at(4, 3), action: at(6, 3), starts_at: at(7, 3), expires_at: at(8, 3), schedule: at(9, 3)})
    )");
    ASSERT_TRUE(f.collect()) << f.error();
    const nrc_policy_rule &r = f.ir.first->rule;
    EXPECT_EQ(text(r.chain), "main");
    EXPECT_TRUE(r.has_chain_position);
    EXPECT_EQ(r.chain_position, -3);
    EXPECT_TRUE(r.where.given);
    EXPECT_EQ(pos_text(r.where.pos), "t.nrb:5:7");
    EXPECT_EQ(text(r.action), "shape");
    EXPECT_EQ(pos_text(r.action_pos), "t.nrb:6:3");
    EXPECT_EQ(texts(r.options, r.option_count), (Strings{"log", "shaper"}));
    EXPECT_EQ(text(r.shaper), "slow");
    EXPECT_FALSE(r.shaper_invalid);
    // The note keeps its NUL byte.
    ASSERT_EQ(r.note_length, 3u);
    EXPECT_EQ(std::string(r.note, r.note_length), std::string("a\0b", 3));
    EXPECT_EQ(r.note[3], '\0');
    EXPECT_FALSE(r.enabled);
    EXPECT_TRUE(r.all_traffic);
    EXPECT_EQ(text(r.starts_at), "2026-01-01T00:00:00Z");
    EXPECT_EQ(pos_text(r.starts_at_pos), "t.nrb:7:3");
    EXPECT_EQ(text(r.expires_at), "2026-02-01T00:00:00Z");
    EXPECT_EQ(pos_text(r.expires_at_pos), "t.nrb:8:3");
    ASSERT_NE(r.schedule, nullptr);
    EXPECT_EQ(pos_text(r.schedule->pos), "t.nrb:9:3");
    EXPECT_TRUE(r.schedule->has_days);
    EXPECT_EQ(texts(r.schedule->days, r.schedule->day_count), (Strings{"mon", "tue"}));
    EXPECT_EQ(text(r.schedule->start), "09:00");
    EXPECT_EQ(text(r.schedule->end), "17:00");
    EXPECT_EQ(r.schedule->utc_offset, -3600);
}

TEST(PolicyRule, ActionOptionsKeepNamesAndTheShaper) {
    struct Case {
        const char *options;
        Strings names;
        const char *shaper;
        bool invalid;
    } cases[] = {
        {"{shaper: 5}", {"shaper"}, "(null)", true},
        {"{shaper: nil, log: 1}", {"shaper", "log"}, "(null)", true},
        {R"({"shaper" => "slow"})", {"shaper"}, "slow", false},
        {"{}", {}, "(null)", false},
    };
    for (const Case &c : cases) {
        PolicyFixture f;
        f.ruby(std::string(R"(Nrc.rec(Nrc::Policy, "p", {action: :shape, action_options: )") + c.options + "})");
        ASSERT_TRUE(f.collect()) << c.options << ": " << f.error();
        const nrc_policy_rule &r = f.ir.first->rule;
        EXPECT_EQ(texts(r.options, r.option_count), c.names) << c.options;
        EXPECT_EQ(text(r.shaper), c.shaper) << c.options;
        EXPECT_EQ(r.shaper_invalid, c.invalid) << c.options;
    }
}

struct RuleFailure {
    const char *attributes;
    const char *error;
};

// Positions kept for every property: chain 4:3, position 5:3, where 6:3, action 7:3,
// note 8:3, enabled 9:3, all_traffic 10:3, starts_at 11:3, expires_at 12:3, schedule
// 13:3. The declaration itself is at 3:5.
const RuleFailure kRuleFailures[] = {
    {"chain: 5", "t.nrb:4:3 E_DECL expected string or symbol"},
    {"position: nil", "t.nrb:5:3 E_DECL expected integer"},
    {"where: [:x, at(6)]", "t.nrb:6:3 E_DECL expected deferred policy condition"},
    {"action: nil", "t.nrb:7:3 E_DECL expected string or symbol"},
    // Options are read at the action's position, given or not.
    {"action_options: [:log]", "t.nrb:7:3 E_DECL expected action options"},
    {"action_options: {1 => true}", "t.nrb:7:3 E_DECL action option names must be symbols"},
    {R"(action_options: {shaper: "a\0b"})", "t.nrb:7:3 E_DECL policy attributes cannot contain NUL"},
    {"note: :x", "t.nrb:8:3 E_DECL expected string"},
    {"enabled: nil", "t.nrb:9:3 E_DECL expected boolean"},
    {"all_traffic: 'yes'", "t.nrb:10:3 E_DECL expected boolean"},
    {"starts_at: 5", "t.nrb:11:3 E_DECL expected string"},
    {"expires_at: :never", "t.nrb:12:3 E_DECL expected string"},
    {"schedule: 'mon'", "t.nrb:13:3 E_DECL expected policy attributes"},
    // Schedule keys are checked before "days" is read.
    {"schedule: {days: 'mon', timezone: 'UTC'}", "t.nrb:13:3 E_DECL unsupported property in policy declaration"},
    {"schedule: {'days' => ['mon']}", "t.nrb:13:3 E_DECL policy property names must be symbols"},
    {"schedule: {days: 'mon'}", "t.nrb:13:3 E_DECL expected string array"},
    {"schedule: {start: 9}", "t.nrb:13:3 E_DECL expected string"},
    {"schedule: {end: nil}", "t.nrb:13:3 E_DECL expected string"},
    {"schedule: {utc_offset: '+01:00'}", "t.nrb:13:3 E_DECL expected integer"},
    // A property read later cites its own position, not an earlier one's.
    {"chain: :main, note: 1", "t.nrb:8:3 E_DECL expected string"},
};

TEST(PolicyRule, RefusesMalformedPropertiesAtTheirPosition) {
    const std::string positions =
        "{chain: at(4, 3), position: at(5, 3), where: at(6, 3), action: at(7, 3), note: at(8, 3), "
        "enabled: at(9, 3), all_traffic: at(10, 3), starts_at: at(11, 3), expires_at: at(12, 3), "
        "schedule: at(13, 3)}";
    for (const RuleFailure &c : kRuleFailures) {
        PolicyFixture f;
        f.ruby(std::string(R"(Nrc.rec(Nrc::Policy, "p", {)") + c.attributes + "}, " + positions + ")");
        EXPECT_FALSE(f.collect()) << c.attributes;
        EXPECT_EQ(f.error(), c.error) << c.attributes;
    }
}

TEST(PolicyRule, PropertiesWithoutKeptPositionsCiteTheDeclaration) {
    PolicyFixture f;
    f.ruby(R"(Nrc.rec(Nrc::Policy, "p", {chain: :main, action_options: 5}, {chain: at(4, 3)}))");
    EXPECT_FALSE(f.collect());
    EXPECT_EQ(f.error(), "t.nrb:3:5 E_DECL expected action options");
}

TEST(PolicyChain, ReadsPositionAndMode) {
    PolicyFixture f;
    f.ruby(R"(
      Nrc.rec(Nrc::PolicyChain, "main", {position: 2, mode: :first_match}, {position: at(4), mode: at(5)})
      Nrc.rec(Nrc::PolicyChain, "bare")
      Nrc.rec(Nrc::PolicyChain, "text", {mode: "all"})
    )");
    ASSERT_TRUE(f.collect()) << f.error();
    const nrc_policy_decl *d = f.ir.first;
    EXPECT_TRUE(d->chain.has_chain_position);
    EXPECT_EQ(d->chain.chain_position, 2);
    EXPECT_EQ(text(d->chain.mode), "first_match");
    d = d->next;
    EXPECT_FALSE(d->chain.has_chain_position);
    EXPECT_EQ(d->chain.chain_position, 0);
    EXPECT_EQ(d->chain.mode, nullptr);
    EXPECT_EQ(text(d->next->chain.mode), "all");

    PolicyFixture g;
    g.ruby(R"(Nrc.rec(Nrc::PolicyChain, "c", {position: 1, mode: 5}, {position: at(4), mode: at(5, 2)}))");
    EXPECT_FALSE(g.collect());
    EXPECT_EQ(g.error(), "t.nrb:5:2 E_DECL expected string or symbol");
}

}  // namespace
