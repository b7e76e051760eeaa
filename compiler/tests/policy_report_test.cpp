// The report of a policy build: sorted notes with the warnings apart, app tokens and how
// they resolved, vendor label overrides and rule notes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/lowered.h"
#include "policy/policy_report.h"

namespace {

nrc_policy_str s(const char *text) { return nrc_policy_str{text, strlen(text)}; }
std::string t(nrc_policy_str v) { return std::string(v.bytes, v.length); }

nrc_policy_note note(uint32_t severity, const char *code, const char *file, uint32_t line, uint32_t column,
                     const char *message) {
    nrc_policy_note n{};
    n.severity = severity;
    n.code = code;
    n.file = s(file);
    n.position = uint64_t{line} | uint64_t{column} << 32;
    n.message = s(message);
    return n;
}

nrc_pred app_equals(const char *field, const char *token) {
    nrc_pred p{};
    p.kind = NRC_PRED_COMPARE;
    p.op = "==";
    p.field = field;
    p.literal.kind = NRC_PRED_LITERAL_STRING;
    p.literal.text = token;
    p.literal.length = strlen(token);
    return p;
}

const nrc_policy_live_app kLive[] = {
    {2, s("YouTube"), s("youtube"), s("video")},
    {5, s("Mail"), s("chat"), s("mail")},
    {6, s("chat"), s("chat-app"), s("messaging")},
    {4100, s("Inside"), s("inside"), s("x")},
};

TEST(PolicyReport, NotesSortByPlaceAndSeverityWithWarningsApart) {
    const nrc_policy_note notes[] = {
        note(1, "W1", "b.nrb", 1, 1, "later file"),
        note(1, "W2", "a.nrb", 3, 2, "warning here"),
        note(0, "E579", "a.nrb", 3, 2, "error here"),
        note(0, "E576", "", 0, 0, "no file"),
        note(0, "E579", "a.nrb", 2, 9, "earlier line"),
    };
    nrc_policy_report_inputs in{};
    in.notes = notes;
    in.note_count = 5;
    nrc_ir arena{};
    nrc_policy_report report{};
    uint64_t count = 0;
    nrc_policy_note *sorted = nullptr;
    nrc_diag diag{};
    ASSERT_TRUE(nrc_policy_report_build(&in, &arena, &report, &count, &sorted, &diag)) << diag.message;
    ASSERT_EQ(count, 5u);
    const char *order[] = {"no file", "earlier line", "error here", "warning here", "later file"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(t(sorted[i].message), order[i]);
    ASSERT_EQ(report.warning_count, 2u);
    EXPECT_EQ(t(report.warnings[0].message), "warning here");
    EXPECT_EQ(report.resolved_app_count + report.override_count + report.note_count, 0u);
    nrc_ir_clear(&arena);

    nrc_policy_note bad = note(2, "X", "", 0, 0, "m");
    in.notes = &bad;
    in.note_count = 1;
    EXPECT_FALSE(nrc_policy_report_build(&in, &arena, &report, &count, &sorted, &diag));
    EXPECT_STREQ(diag.message, "invalid policy diagnostic severity");
    EXPECT_STREQ(diag.code, "E_INTERNAL");
    nrc_diag_clear(&diag);
    nrc_ir_clear(&arena);
}

TEST(PolicyReport, TokensResolveOnceAndAmbiguousOnesAreLeftOut) {
    nrc_pred youtube = app_equals("app", "youtube");
    nrc_pred_literal list[] = {{}, {}};
    list[0].kind = NRC_PRED_LITERAL_STRING;
    list[0].text = "youtube";
    list[0].length = 7;
    list[1].kind = NRC_PRED_LITERAL_STRING;
    list[1].text = "chat";
    list[1].length = 4;
    nrc_pred in_list = app_equals("base_app", "");
    in_list.list_flag = 1;
    in_list.list_count = 2;
    in_list.list = list;
    nrc_pred customer = app_equals("app", "team-wiki");
    nrc_pred inner{};
    inner.kind = NRC_PRED_CONNECTIVE;
    inner.op = "or";
    inner.left = &in_list;
    inner.right = &customer;
    nrc_pred root{};
    root.kind = NRC_PRED_CONNECTIVE;
    root.op = "and";
    root.left = &youtube;
    root.right = &inner;

    nrc_policy_decl rule{};
    rule.decl_kind = NRC_POLICY_RULE;
    rule.name = "r";
    rule.rule.where.lowered = &root;
    rule.rule.note = "check it";
    rule.rule.note_length = 8;
    nrc_policy_ir module{};
    module.first = module.last = &rule;
    module.count = 1;

    nrc_policy_app_record customers[] = {{4200, s("Team Wiki"), s("team-wiki"), s("productivity")}};
    nrc_policy_str labels[] = {s("youtube")};
    nrc_policy_str labels2[] = {s("youtube"), s("nobody")};
    nrc_policy_relabel_record relabels[] = {{}, {}};
    relabels[0].name = s("zeta");
    relabels[0].replaced_app_slug_count = 1;
    relabels[0].replaced_app_slugs = labels;
    relabels[1].name = s("alpha");
    relabels[1].replaced_app_slug_count = 2;
    relabels[1].replaced_app_slugs = labels2;
    nrc_policy_model model{};
    model.app_count = 1;
    model.apps = customers;
    model.relabel_count = 2;
    model.relabels = relabels;

    nrc_policy_report_inputs in{};
    in.module = &module;
    in.model = &model;
    in.live_apps = kLive;
    in.live_app_count = 4;
    in.revision = s("0123456789abcdef");
    nrc_ir arena{};
    nrc_policy_report report{};
    uint64_t count = 0;
    nrc_policy_note *sorted = nullptr;
    nrc_diag diag{};
    ASSERT_TRUE(nrc_policy_report_build(&in, &arena, &report, &count, &sorted, &diag)) << diag.message;
    EXPECT_EQ(t(report.revision), "0123456789abcdef");
    ASSERT_EQ(report.resolved_app_count, 2u) << "chat names two apps and is left out";
    EXPECT_EQ(t(report.resolved_apps[0].source_token), "team-wiki");
    EXPECT_EQ(report.resolved_apps[0].id, 4200u);
    EXPECT_EQ(t(report.resolved_apps[0].origin), "customer");
    EXPECT_EQ(t(report.resolved_apps[0].storage), "customer_app_id");
    EXPECT_EQ(t(report.resolved_apps[1].source_token), "youtube");
    EXPECT_EQ(t(report.resolved_apps[1].storage), "vendor_slug");
    ASSERT_EQ(report.override_count, 1u);
    EXPECT_EQ(report.overrides[0].id, 2u);
    ASSERT_EQ(report.overrides[0].relabel_count, 2u);
    EXPECT_EQ(t(report.overrides[0].relabels[0]), "alpha");
    EXPECT_EQ(t(report.overrides[0].relabels[1]), "zeta");
    ASSERT_EQ(report.note_count, 1u);
    EXPECT_EQ(t(report.notes[0].policy), "r");
    EXPECT_EQ(t(report.notes[0].text), "check it");
    nrc_ir_clear(&arena);

    inner.right = &root;
    EXPECT_FALSE(nrc_policy_report_build(&in, &arena, &report, &count, &sorted, &diag));
    EXPECT_STREQ(diag.message, "cyclic policy report expression");
    nrc_diag_clear(&diag);
    nrc_ir_clear(&arena);
}

}  // namespace
