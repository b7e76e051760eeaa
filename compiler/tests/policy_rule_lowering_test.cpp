// Rules of policy sources as the build lowers them: chains and positions, actions and
// options, broad drops and shapes, schedules, instants, order and unreachable drops.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "policy/policy_build.h"
#include "policy_source_fixture.h"
#include "support/oracle.h"

namespace {

using Strings = std::vector<std::string>;

std::string rule(const std::string &name, const std::string &body) {
    return "policy \"" + name + "\" do\n" + body + "end\n";
}

// A rule in the main chain at the given position, with extra lines.
std::string in_main(const std::string &name, int position, const std::string &action, const std::string &where,
                    const std::string &extra = "") {
    return rule(name, "  chain :main, position: " + std::to_string(position) + "\n  where { " + where +
                          " }\n  action " + action + "\n" + extra);
}

TEST(PolicyRuleLowering, UnknownChainsStillHaveTheirPositionsChecked) {
    PolicySource s(std::string(kMainChain) +
                   rule("a", "  chain :mian, position: 5\n  where { flow.app == \"Chat\" }\n  action :observe\n") +
                   rule("b", "  chain :mian, position: 5\n  where { flow.app == \"Chat\" }\n  action :observe\n") +
                   rule("a", "  where { flow.app == \"Chat\" }\n  action :observe\n"));
    EXPECT_FALSE(s.build());
    const std::string file = s.dir / "p.nrb";
    EXPECT_EQ(s.notes(), (Strings{
                             "E571 unknown chain \"mian\"; did you mean \"main\"?",
                             "E571 unknown chain \"mian\"; did you mean \"main\"?",
                             "E574 policy position 5 in chain \"mian\" is already used by \"a\"",
                             "E573 policy name \"a\" was already declared at " + file + ":6:1",
                             "E579 policy \"a\" must declare chain",
                             "E579 policy \"a\" must declare position",
                         }));
}

TEST(PolicyRuleLowering, ActionsAndTheirOptions) {
    const struct {
        std::string action;
        Strings notes;
    } cases[] = {
        {":block", {"E579 policy \"r\" action must be drop, observe, or shape"}},
        {":shape", {"E586 policy \"r\" action :shape requires shaper: \"name\""}},
        {":shape, shaper: \"slow\"", {"E585 policy \"r\" uses unknown shaper \"slow\""}},
        {":shape, shaper: 5", {"E586 policy \"r\" shaper: must be the name of a shaper"}},
        {":shape, shaper: \"slow\", packet_rate: 5",
         {"E590 policy \"r\" action option packet_rate: is not supported yet"}},
        {":shape, shaper: \"slow\", log: true", {"E586 policy \"r\" action :shape accepts only shaper:, not log:"}},
        {":drop, shaper: \"slow\"",
         {"E586 policy \"r\" action :drop does not take shaper:; only action :shape names a shaper"}},
        {":observe, log: true", {"E586 policy \"r\" action :observe does not accept log:"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        PolicySource s(std::string(kMainChain) + in_main("r", 1, c.action, "flow.app == \"Chat\""));
        EXPECT_FALSE(s.build());
        EXPECT_EQ(s.notes(), c.notes);
        EXPECT_EQ(s.internal(), "");
    }
}

TEST(PolicyRuleLowering, BroadDropsAndShapes) {
    const struct {
        std::string action, where, extra;
        bool ok;
        Strings notes;
    } cases[] = {
        {":drop", "flow.dst_ip == \"10.0.0.1\"", "", false,
         {"W570 drop policy \"r\" has no guaranteed app or device constraint",
          "E579 broad drop policy \"r\" requires literal all_traffic = true"}},
        {":drop", "flow.dst_ip == \"10.0.0.1\"", "  all_traffic true\n", true,
         {"W570 drop policy \"r\" has no guaranteed app or device constraint"}},
        {":drop", "flow.app != \"Chat\"", "", true, {}},
        {":drop", "flow.src_ip == \"10.0.0.1\" && flow.dst_port == 53", "", true, {}},
        {":drop", "flow.subscriber_id == \"00:00:00:00:00:01\" || flow.dst_port == 53", "", false,
         {"W570 drop policy \"r\" has no guaranteed app or device constraint",
          "E579 broad drop policy \"r\" requires literal all_traffic = true"}},
        // A shape rule is refused while no shaper is lowered; the scope warning still comes.
        {":shape, shaper: \"slow\"", "flow.dst_port == 53", "", false,
         {"E585 policy \"r\" uses unknown shaper \"slow\"",
          "W573 shape policy \"r\" has no guaranteed app or device constraint; add one, or set all_traffic true to "
          "shape all matching traffic"}},
        {":shape, shaper: \"slow\"", "flow.dst_port == 53", "  all_traffic true\n", false,
         {"E585 policy \"r\" uses unknown shaper \"slow\""}},
        {":drop", "flow.base_app == \"Chat\" || flow.src_ip == \"10.0.0.1\"", "", true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where + c.extra);
        PolicySource s(std::string(kMainChain) + in_main("r", 1, c.action, c.where, c.extra));
        bool ok = s.build();
        EXPECT_EQ(s.notes(), c.notes);
        if (c.ok) {
            EXPECT_TRUE(ok);
        } else {
            EXPECT_FALSE(ok);
        }
    }
}

TEST(PolicyRuleLowering, SchedulesAreCheckedAndStoredInRuleOrder) {
    const struct {
        std::string schedule;
        Strings notes;
    } bad[] = {
        {"start: \"24:00\", end: \"06:00\"", {"E579 policy \"r\" schedule start \"24:00\" must be HH:MM"}},
        {"start: \"22:00\", end: \"6:00\"", {"E579 policy \"r\" schedule end \"6:00\" must be HH:MM"}},
        {"start: \"22:00\", end: \"06:00\", utc_offset: 24", {"E579 policy \"r\" schedule utc_offset 24 must be -23..23"}},
        {"days: [], start: \"22:00\", end: \"06:00\"",
         {"E579 policy \"r\" schedule days must contain at least one day when declared"}},
        {"days: [\"mon\", \"Mon\", \"mon\"], start: \"22:00\", end: \"06:00\"",
         {"E579 policy \"r\" schedule day \"Mon\" must be sun, mon, tue, wed, thu, fri, or sat",
          "E579 policy \"r\" schedule repeats day \"mon\""}},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.schedule);
        PolicySource s(std::string(kMainChain) +
                       in_main("r", 1, ":observe", "flow.app == \"Chat\"", "  schedule " + c.schedule + "\n"));
        EXPECT_FALSE(s.build());
        EXPECT_EQ(s.notes(), c.notes);
    }

    // Declared out of order: the schedules follow the sorted rules.
    PolicySource s(std::string(kMainChain) +
                   in_main("late", 20, ":observe", "flow.app == \"Chat\"",
                           "  schedule days: [\"sat\", \"sun\"], start: \"22:00\", end: \"06:00\", utc_offset: 23\n") +
                   in_main("plain", 15, ":observe", "flow.app == \"Chat\"") +
                   in_main("early", 10, ":observe", "flow.app == \"Chat\"",
                           "  schedule start: \"00:00\", end: \"23:59\", utc_offset: -23\n"));
    ASSERT_TRUE(s.build()) << s.internal();
    const nrc_policy_model &m = s.result.model;
    ASSERT_EQ(m.rule_count, 3u);
    EXPECT_EQ(std::string(m.rules[0].name.bytes), "early");
    EXPECT_EQ(std::string(m.rules[1].name.bytes), "plain");
    EXPECT_EQ(m.rules[1].has_schedule, 0);
    ASSERT_EQ(m.schedule_count, 2u);
    EXPECT_EQ(m.rules[0].schedule_index, 0u);
    EXPECT_EQ(m.rules[2].schedule_index, 1u);
    EXPECT_EQ(m.schedules[0].day_mask, 0x7F);
    EXPECT_EQ(m.schedules[0].end_minutes, 1439);
    EXPECT_EQ(m.schedules[0].utc_offset_minutes, -1380);
    EXPECT_EQ(m.schedules[1].day_mask, 0x41);
    EXPECT_EQ(m.schedules[1].start_minutes, 1320);
    EXPECT_EQ(m.schedules[1].utc_offset_minutes, 1380);
    // Condition trees follow in rule order too.
    EXPECT_EQ(m.rules[0].condition_root, 0u);
    EXPECT_EQ(m.rules[2].condition_root, 2u);
}

TEST(PolicyRuleLowering, InstantsAndExpiry) {
    const struct {
        std::string lines;
        int64_t now;
        Strings notes;
    } cases[] = {
        {"  starts_at \"1970-01-01T00:00:00Z\"\n", 0,
         {"E579 policy \"r\" starts_at \"1970-01-01T00:00:00Z\" must be an RFC 3339 UTC instant such as "
          "\"2026-09-03T18:00:00Z\""}},
        {"  expires_at \"2023-02-29T00:00:00Z\"\n", 0,
         {"E579 policy \"r\" expires_at \"2023-02-29T00:00:00Z\" must be an RFC 3339 UTC instant such as "
          "\"2026-09-03T18:00:00Z\""}},
        {"  starts_at \"2026-09-03T18:00:00Z\"\n  expires_at \"2026-09-03T18:00:00Z\"\n", 0,
         {"E579 policy \"r\" starts_at \"2026-09-03T18:00:00Z\" must be before expires_at \"2026-09-03T18:00:00Z\""}},
        {"  expires_at \"2026-09-03T18:00:00Z\"\n", 1788458400,
         {"E579 policy \"r\" expired at \"2026-09-03T18:00:00Z\"; the build clock is 2026-09-03T18:00:00Z, so remove "
          "the rule or set enabled = false"}},
        {"  expires_at \"2026-09-03T18:00:00Z\"\n  enabled false\n", 1788458400, {}},
        {"  expires_at \"2026-09-03T18:00:00Z\"\n", -1, {}},
        {"  expires_at \"2026-09-03T18:00:00Z\"\n", 1788458399, {}},
        {"  starts_at \"\"\n", 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        PolicySource s(std::string(kMainChain) + in_main("r", 1, ":observe", "flow.app == \"Chat\"", c.lines));
        s.inputs.build_instant = c.now;
        EXPECT_EQ(s.build(), c.notes.empty());
        EXPECT_EQ(s.notes(), c.notes);
        if (c.notes.empty() && c.lines.find("expires_at") != std::string::npos) {
            ASSERT_EQ(s.result.model.rule_count, 1u);
            EXPECT_EQ(s.result.model.rules[0].expires_at, 1788458400u);
        }
    }
}

// The instant forms lower_instant refuses, next to the ones it takes.
TEST(PolicyRuleLowering, InstantTextIsOneFixedForm) {
    CtxFixture f;
    const std::pair<const char *, uint64_t> cases[] = {
        {"1970-01-01T00:00:01Z", 1},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"2000-02-29T00:00:00Z", 951782400},
        {"2100-02-29T00:00:00Z", 0},
        {"2026-09-03t18:00:00Z", 0},
        {"2026-09-03T18:00:00z", 0},
        {"2026-09-03 18:00:00Z", 0},
        {"2026-09-03T18:00:00.5Z", 0},
        {"2026-09-03T18:00:00+00:00", 0},
        {"2026-12-31T23:59:60Z", 0},
        {"2026-13-01T00:00:00Z", 0},
        {"2026-04-31T00:00:00Z", 0},
        {"+026-09-03T18:00:00Z", 0},
    };
    for (const auto &[text, want] : cases) {
        SCOPED_TRACE(text);
        uint64_t got = 7;
        EXPECT_EQ(lower_instant(&f.ctx, S("r"), "starts_at", nrc_policy_pos{}, text, &got), want != 0);
        EXPECT_EQ(got, want);
    }
    char rendered[48];
    nrc_policy_render_instant(0, rendered);
    EXPECT_STREQ(rendered, "1970-01-01T00:00:00Z");
    nrc_policy_render_instant(951782400 + 86399, rendered);
    EXPECT_STREQ(rendered, "2000-02-29T23:59:59Z");
}

TEST(PolicyRuleLowering, UnreachableDropsBehindEqualObserves) {
    const std::string when = "flow.app == \"Chat\" && flow.dst_port.in?([80, 443])";
    const struct {
        std::string mode, observe_extra, drop_where;
        bool warned;
    } cases[] = {
        {"first_match", "", when, true},
        {"first_match", "  schedule start: \"08:00\", end: \"18:00\"\n", when, false},
        {"first_match", "  enabled false\n", when, false},
        {"match_all", "", when, false},
        {"first_match", "", "flow.app == \"Chat\" && flow.dst_port.in?([443, 80])", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode + c.observe_extra + c.drop_where);
        PolicySource s("policy_chain \"edge\" do\n  position 3\n  mode :" + c.mode + "\nend\n" +
                       rule("stop", "  chain :edge, position: 20\n  where { " + c.drop_where + " }\n  action :drop\n") +
                       rule("watch", "  chain :edge, position: 10\n  where { " + when + " }\n  action :observe\n" +
                                         c.observe_extra));
        EXPECT_TRUE(s.build()) << s.internal();
        Strings want;
        if (c.warned)
            want.push_back("W572 drop policy \"stop\" is unreachable because observe policy \"watch\" has the same "
                           "condition earlier in first_match chain \"edge\"");
        EXPECT_EQ(s.notes(), want);
    }
}

TEST(PolicyRuleLowering, RulesOrderByChainPositionThenName) {
    PolicySource s("policy_chain \"late\" do\n  position 9\n  mode :match_all\nend\n" + std::string(kMainChain) +
                   rule("b", "  chain :late, position: -1\n  where { flow.app == \"Chat\" }\n  action :observe\n") +
                   rule("z", "  chain :main, position: 7\n  where { flow.app == \"Chat\" }\n  action :observe\n") +
                   rule("a", "  chain :main, position: 7\n  where { flow.app == \"Chat\" }\n  action :observe\n"));
    ASSERT_FALSE(s.build());  // two rules at one position of one chain
    EXPECT_EQ(s.notes(), Strings{"E574 policy position 7 in chain \"main\" is already used by \"z\""});

    PolicySource ok("policy_chain \"late\" do\n  position 9\n  mode :match_all\nend\n" + std::string(kMainChain) +
                    rule("b", "  chain :late, position: -1\n  where { flow.app == \"Chat\" }\n  action :observe\n") +
                    rule("z", "  chain :main, position: 8\n  where { flow.app == \"Chat\" }\n  action :observe\n") +
                    rule("a", "  chain :main, position: 7\n  where { flow.app == \"Chat\" }\n  action :observe\n"));
    ASSERT_TRUE(ok.build()) << ok.internal();
    const nrc_policy_model &m = ok.result.model;
    ASSERT_EQ(m.rule_count, 3u);
    const char *names[] = {"a", "z", "b"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::string(m.rules[i].name.bytes), names[i]);
    EXPECT_EQ(m.rules[2].chain_index, 1u);
    EXPECT_EQ(m.rules[2].position, -1);
    EXPECT_EQ(m.condition_count, 3u);  // equal conditions still get their own trees
}

TEST(PolicyRuleLowering, RuleCeilingIsReportedOnceAtTheFirstRule) {
    std::string body = kMainChain;
    for (int i = 0; i < 3; ++i) body += in_main("r" + std::to_string(i), i, ":observe", "flow.app == \"Chat\"");
    PolicySource s(body);
    s.inputs.ceilings.max_rules = 2;
    EXPECT_FALSE(s.build());
    EXPECT_EQ(s.notes(), Strings{"E576 NVPolicy declares 3 rules; max_rules is 2"});
    EXPECT_EQ(s.result.model.rule_count, 3u);
}

}  // namespace

namespace {

// Instants checked against python's calendar.timegm over leap days, century years and
// the ends of the four-digit range.
TEST(PolicyRuleLowering, InstantsAgreeWithPythonTimegm) {
    NV_NEED_ORACLE(nvtest::have_program("python3") && access("/usr/bin/python3", X_OK) == 0, "python3");
    std::vector<std::string> instants = {"1970-01-01T00:00:01Z", "1972-02-29T12:00:00Z", "1999-12-31T23:59:59Z",
                                         "2000-02-29T00:00:00Z", "2000-03-01T00:00:00Z", "2024-02-29T23:59:59Z",
                                         "2026-09-03T18:00:00Z", "2100-02-28T00:00:00Z", "2100-03-01T00:00:00Z",
                                         "2400-02-29T06:07:08Z", "9999-12-31T23:59:59Z"};
    for (int year = 1970; year <= 2440; year += 47)
        for (int month : {1, 2, 3, 12}) {
            char text[32];
            snprintf(text, sizeof text, "%04d-%02d-%02dT01:02:03Z", year, month, month == 2 ? 28 : 31);
            instants.emplace_back(text);
        }
    nvtest::temp_dir dir;
    std::ofstream(dir / "in.txt") << [&] {
        std::string all;
        for (const std::string &i : instants) all += i + "\n";
        return all;
    }();
    const std::string command =
        "/usr/bin/python3 -c 'import calendar, sys, time\n"
        "for line in sys.stdin:\n"
        "    print(calendar.timegm(time.strptime(line.strip(), \"%Y-%m-%dT%H:%M:%SZ\")))' < " +
        (dir / "in.txt");
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    CtxFixture f;
    for (const std::string &text : instants) {
        unsigned long long want = 0;
        ASSERT_EQ(fscanf(pipe, "%llu", &want), 1) << text;
        uint64_t got = 0;
        EXPECT_TRUE(lower_instant(&f.ctx, S("r"), "starts_at", nrc_policy_pos{}, text.c_str(), &got)) << text;
        EXPECT_EQ(got, want) << text;
        char rendered[48];
        nrc_policy_render_instant(static_cast<int64_t>(got), rendered);
        EXPECT_EQ(rendered, text);
    }
    EXPECT_EQ(pclose(pipe), 0);
}

}  // namespace
