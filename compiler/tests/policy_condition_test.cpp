// Conditions of policy sources as the build lowers them: operators and literals by field
// type, the notes of every refusal, flattening of and/or, and the condition ceilings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy/policy_build.h"
#include "policy_source_fixture.h"

namespace {

using Strings = std::vector<std::string>;

const std::string kFieldList =
    "flow.app, flow.base_app, flow.src_ip, flow.dst_ip, flow.src_port, flow.dst_port, flow.proto, flow.hostname, "
    "flow.subscriber_id, flow.inspection.sni, flow.inspection.ja4, flow.geo.endpoint, flow.geo.country_iso_code, "
    "flow.geo.continent_code, flow.geo.as_number, and flow.geo.db_build";

TEST(PolicyCondition, FieldTableListsTheSeventeenFieldsInOrder) {
    ASSERT_EQ(nrc_policy_field_count(), 17u);
    EXPECT_STREQ(nrc_policy_field_name(0), "app");
    EXPECT_STREQ(nrc_policy_field_name(13), "geo.db_build");
    EXPECT_STREQ(nrc_policy_field_name(16), "app.vendor");
    EXPECT_EQ(nrc_policy_field_name(17), nullptr);
}

// Each where-clause alone in one observe rule: the notes it gets (none when accepted).
TEST(PolicyCondition, LiteralsAndOperatorsByFieldType) {
    const std::string host256(256, 'h'), host255(255, 'h');
    const struct {
        std::string where;
        Strings notes;
    } cases[] = {
        {"flow.src_port == 65535", {}},
        {"flow.src_port == 65536", {"E579 flow.src_port value \"65536\" must be 0..65535"}},
        {"flow.dst_port == -1", {"E579 flow.dst_port value \"-1\" must be 0..65535"}},
        {"flow.src_port == \"80\"", {"E579 flow.src_port requires an integer literal"}},
        {"flow.proto == 6", {"E578 protocol number 6 has a required named spelling"}},
        {"flow.proto == 7", {}},
        {"flow.proto == \"tcp\"", {}},
        {"flow.proto == \"TCP\"",
         {"E579 unknown named protocol \"TCP\"; use tcp, udp, icmp, icmpv6, sctp, or an IANA number"}},
        {"flow.proto == 256", {"E579 flow.proto value \"256\" must be 0..255"}},
        {"flow.dst_ip.in_cidr?(\"10.0.0.0/8\")", {}},
        {"flow.dst_ip.in_cidr?(\"10.0.0.1/8\")",
         {"E579 flow.dst_ip value \"10.0.0.1/8\" must be a valid canonical CIDR without a zone"}},
        {"flow.dst_ip.in_cidr?(\"10.0.0.1\")",
         {"E579 flow.dst_ip value \"10.0.0.1\" must be a valid canonical CIDR without a zone"}},
        {"flow.dst_ip == \"10.0.0.0/8\"",
         {"E579 flow.dst_ip value \"10.0.0.0/8\" must be a valid IP address without a zone"}},
        {"flow.src_ip.include?(\"10.0.0.1\")", {"E578 flow.src_ip supports address equality or positive in_cidr"}},
        {"flow.hostname == \"" + host255 + "\"", {}},
        {"flow.hostname == \"" + host256 + "\"", {"E576 flow.hostname literal is 256 bytes; maximum is 255"}},
        {"flow.hostname == \"Example.COM\"", {"W571 hostname literal \"Example.COM\" contains upper-case ASCII"}},
        {"flow.hostname.include?(\"\")", {"E579 flow.hostname requires a non-empty valid UTF-8 string without NUL"}},
        {"flow.hostname == \"\"", {}},
        {"flow.hostname.end_with?([\".lan\", \".home\"])", {}},
        {"flow.hostname < \"a\"", {"E578 flow.hostname operator \"<\" is not supported"}},
        {"flow.inspection.sni.domain?(\"..\")", {"E579 DOMAIN literal must not be empty after removing trailing dots"}},
        {"flow.inspection.ja4.start_with?(\"t13\")", {}},
        {"flow.geo.db_build.in?([1, 2])", {"E578 flow.geo.db_build supports ==, !=, <, <=, >, and >="}},
        {"flow.geo.as_number.in?([1, 2])", {}},
        {"flow.geo.as_number.include?(1)", {"E578 flow.geo.as_number supports ==, in, !=, not in, <, <=, >, and >="}},
        {"flow.src_port.in?([80, 80])", {"E579 flow.src_port predicate contains a duplicate value"}},
        {"flow.src_port.in?([80, 81, 80, 80])",
         {"E579 flow.src_port predicate contains a duplicate value",
          "E579 flow.src_port predicate contains a duplicate value"}},
        {"flow.src_port.in?([])", {"E579 operator \"in\" requires a non-empty list"}},
        {"flow.geo.endpoint.in?([\"a\", \"\"])", {"E579 membership requires non-empty text literals"}},
        {"flow.geo.country_iso_code < \"DE\"", {"E578 flow.geo.country_iso_code supports only ==, in, !=, and not in"}},
        {"flow.subscriber_id == \"00:1A:2b:3c:4d:5e\"", {}},
        {"flow.subscriber_id == \"00-1a-2b-3c-4d-5e\"",
         {"E579 flow.subscriber_id value \"00-1a-2b-3c-4d-5e\" must use six colon-separated octets"}},
        {"flow.subscriber_id == \"00:1a-2b:3c:4d:5e\"",
         {"E579 flow.subscriber_id value \"00:1a-2b:3c:4d:5e\" must use six colon-separated octets"}},
        {"flow.app == \"Chat\"", {}},
        {"flow.app == 5", {"E578 flow.app accepts app names or slugs, not number literals"}},
        {"flow.app == \"chta\"", {"E570 unknown app \"chta\"; did you mean \"Chat\"?"}},  // ties go to byte order
        {"flow.app == \"https\"", {"E578 the https app alias is not supported; name the live app explicitly"}},
        {"flow.app > \"Chat\"", {"E578 flow.app supports only ==, in, !=, and not in"}},
        {"!(flow.src_port == 80)", {"E577 general not is not supported; use !=, not in, or !map(...).has?"}},
        {"flow.hostname", {"E577 bare field \"flow.hostname\" is not a complete NVPolicy predicate"}},
        {"flow.classifier.risk", {"E601 flow.classifier.risk read requires ==, !=, in?, or not in"}},
        {"flow.classifier.risk < 3",
         {"E601 operator \"<\" is not supported on flow.classifier.risk; use ==, !=, in?, or not in"}},
        {"flow.src_port.in_category?(\"games\")", {"E578 in_category? is defined only on flow.app, not flow.src_port"}},
        // Problems in both operands of one and are both reported, in source order.
        {"flow.src_port == 70000 && flow.proto == 6",
         {"E579 flow.src_port value \"70000\" must be 0..65535", "E578 protocol number 6 has a required named spelling"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        PolicySource s(observe(c.where));
        bool errors = false;
        for (const std::string &n : c.notes) errors = errors || n[0] == 'E';
        EXPECT_EQ(s.build(), !errors);
        EXPECT_EQ(s.internal(), "");
        EXPECT_EQ(s.notes(), c.notes);
    }
}

TEST(PolicyCondition, NotesSitAtTheLiteralOrTheComparison) {
    PolicySource s(std::string(kMainChain) +
                   "policy \"r\" do\n  chain :main, position: 1\n  where {\n    flow.src_port.in?([80,\n"
                   "      70000]) && flow.app.include?(\"x\")\n  }\n  action :observe\nend\n");
    EXPECT_FALSE(s.build());
    ASSERT_EQ(s.result.note_count, 2u);
    EXPECT_EQ(static_cast<uint32_t>(s.result.notes[0].position), 10u);  // the literal 70000
    EXPECT_EQ(static_cast<uint32_t>(s.result.notes[1].position), 10u);  // the include? call
    EXPECT_EQ(s.notes()[1], "E578 flow.app supports only ==, in, !=, and not in");
}

TEST(PolicyCondition, AndAndOrFlattenIntoOneNodePerOperatorRun) {
    PolicySource s(observe("flow.src_port == 1 && flow.dst_port == 2 && (flow.proto == \"tcp\" || "
                           "flow.proto == \"udp\") && flow.hostname == \"a\""));
    ASSERT_TRUE(s.build()) << s.internal();
    const nrc_policy_model &m = s.result.model;
    ASSERT_EQ(m.condition_count, 7u);
    const nrc_policy_condition &root = m.conditions[m.rules[0].condition_root];
    EXPECT_EQ(std::string(root.kind.bytes), "and");
    ASSERT_EQ(root.child_count, 4u);
    const std::vector<std::string> fields = {"flow.src_port", "flow.dst_port", "", "flow.hostname"};
    for (size_t i = 0; i < 4; ++i) {
        const nrc_policy_condition &child = m.conditions[root.children[i]];
        if (i == 2) {
            EXPECT_EQ(std::string(child.kind.bytes), "or");
            EXPECT_EQ(child.child_count, 2u);
        } else {
            ASSERT_NE(child.leaf, nullptr);
            EXPECT_EQ(std::string(child.leaf->field.bytes), fields[i]);
        }
    }
    const nrc_policy_leaf &tcp = *m.conditions[m.conditions[root.children[2]].children[0]].leaf;
    EXPECT_EQ(std::string(tcp.values[0].kind.bytes), "protocol");
    EXPECT_EQ(tcp.values[0].number, 6u);
}

TEST(PolicyCondition, LimitsCountLeavesAndDepth) {
    std::string wide = "flow.src_port == 0";
    for (int i = 1; i < 17; ++i) wide += " || flow.src_port == " + std::to_string(i);
    PolicySource s(observe(wide));
    EXPECT_FALSE(s.build());
    EXPECT_EQ(s.notes(), Strings{"E576 policy \"r\" has 17 condition leaves; max_conditions_per_rule is 16"});

    PolicySource deep(observe("flow.src_port == 1 && (flow.src_port == 2 || (flow.src_port == 3 && "
                              "(flow.src_port == 4 || flow.src_port == 5)))"));
    deep.inputs.ceilings.max_condition_depth = 4;
    EXPECT_FALSE(deep.build());
    EXPECT_EQ(deep.notes(), Strings{"E576 policy \"r\" condition depth is 5; max_condition_depth is 4"});

    PolicySource many(observe("flow.src_port.in?([1, 2, 3])"));
    many.inputs.ceilings.max_values_per_leaf = 2;
    EXPECT_FALSE(many.build());
    EXPECT_EQ(many.notes(), Strings{"E576 flow.src_port predicate has 3 values; max_values_per_leaf is 2"});
}

// Owners other than rules read fewer fields; the trees come from a real source and are
// lowered again in the other owners' contexts.
TEST(PolicyCondition, OtherOwnersMayNotReadAppsCategoriesOrClassifiers) {
    PolicySource s(observe("flow.app.in_category?(\"games\") || flow.classifier.risk == \"high\" || flow.app == "
                           "\"Chat\" || flow.base_app == \"Chat\""));
    PolicySource score(observe("flow.classifier.risk == \"high\""));
    ASSERT_EQ(s.front_end_error, "");
    ASSERT_EQ(score.front_end_error, "");
    CtxFixture f;
    f.ctx.inputs = s.inputs;
    ASSERT_TRUE(nrc_policy_load_vendor(&f.ctx) && nrc_policy_build_resolver(&f.ctx));
    f.ctx.score_term_name = S("burst");
    EXPECT_EQ(nrc_policy_lower_condition(&f.ctx, s.where(1), NRC_POLICY_IN_RELABEL), nullptr);
    EXPECT_EQ(nrc_policy_lower_condition(&f.ctx, score.where(1), NRC_POLICY_IN_SCORE), nullptr);
    EXPECT_EQ(f.notes(),
              (Strings{
                  "E578 a flow_relabel cannot read flow.app.in_category?; its flow.app conjunct must use == or in",
                  "E600 a flow_relabel cannot read flow.classifier.risk; only policy rules read classifiers",
                  "E578 field \"flow.app\" is not supported in the policy MVP; supported relabel fields are " +
                      kFieldList.substr(10),
                  "E624 score term \"burst\" cannot read flow.classifier.risk; only policy rules read classifiers",
              }));
    EXPECT_EQ(f.diag.message, nullptr);
}

// Trees no source can write: the front end never spells these operators or kinds.
TEST(PolicyCondition, HandBuiltTreesGetTheirNotes) {
    auto leaf = [](const char *op, const char *field) {
        nrc_pred p{};
        p.kind = NRC_PRED_COMPARE;
        p.op = op;
        p.field = field;
        p.literal.kind = NRC_PRED_LITERAL_NUMBER;
        p.literal.number_text = "80";
        return p;
    };
    nrc_pred eq = leaf("eq", "src_port"), glob = leaf("~=", "src_port"), notlike = leaf("not like", "src_port");
    nrc_pred kv{};
    kv.kind = NRC_PRED_KV_HAS;
    nrc_pred nand{};
    nand.kind = NRC_PRED_CONNECTIVE;
    nand.op = "nand";
    nand.left = &eq;
    nand.right = &eq;
    CtxFixture f;
    for (const nrc_pred *p : {&eq, &glob, &notlike, &kv, &nand})
        EXPECT_EQ(nrc_policy_lower_condition(&f.ctx, p, NRC_POLICY_IN_RELABEL), nullptr);
    EXPECT_EQ(f.notes(),
              (Strings{
                  "E578 operator alias \"eq\" is not accepted; use the single NVPolicy spelling",
                  "E578 operator \"~=\" for flow.src_port is not supported in the policy MVP; supported operators are "
                  "==, in, !=, not in, <, <=, >, and >=",
                  "E578 operator \"not like\" is not supported in the policy MVP; use !=, not in, or !map(...).has?",
                  "E578 kv_has is not supported in the policy MVP; use and, or, parentheses, or comparisons on " +
                      kFieldList.substr(10),
                  "E577 unsupported boolean operator \"nand\"; NVPolicy accepts and and or",
              }));
    nrc_pred odd{};
    odd.kind = 9;
    EXPECT_EQ(nrc_policy_lower_condition(&f.ctx, &odd, NRC_POLICY_IN_RULE), nullptr);
    EXPECT_STREQ(f.diag.message, "invalid policy predicate kind");
}

// Reads whose checks live with categories, classifiers, vendors and maps stop the build
// loudly until those are lowered.
TEST(PolicyCondition, ReadsOfUnbuiltVocabulariesAreInternalFailures) {
    const std::pair<std::string, std::string> cases[] = {
        {"flow.app.in_category?(\"games\")", "E_INTERNAL category values are not built yet"},
        {"flow.classifier.risk == \"high\"", "E_INTERNAL classifier reads are not built yet"},
        {"flow.app.vendor == \"Acme\"", "E_INTERNAL the norruby 1.4 check is not built yet"},
        {"map(:nets).has?(flow.src_ip)", "E_INTERNAL map reads are not built yet"},
    };
    for (const auto &[where, error] : cases) {
        SCOPED_TRACE(where);
        PolicySource s(observe(where));
        EXPECT_FALSE(s.build());
        EXPECT_EQ(s.internal(), error);
    }
}

}  // namespace
