// The value readers, driven through real record collection: each case makes one
// record whose value has the shape under test.
#include <gtest/gtest.h>

#include <string>

#include <mruby.h>
#include <mruby/proc.h>

#include "frontend/policy_ir.h"
#include "policy_fixture.h"

namespace {

struct ReaderFailure {
    const char *ruby;
    const char *error;
};

const ReaderFailure kReaderFailures[] = {
    // Positions: a record's location is read before anything else of it.
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {}, nil, ["t.nrb", 0, 5]))", "<input>:1:1 E_DECL invalid policy source position"},
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {}, nil, ["t.nrb", 4, 0]))", "<input>:1:1 E_DECL invalid policy source position"},
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {}, nil, ["t.nrb", 4294967296, 1]))",
     "<input>:1:1 E_DECL invalid policy source position"},
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {}, nil, ["t.nrb", 2**62, 1]))",
     "<input>:1:1 E_DECL invalid policy source position"},
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {}, nil, ["t.nrb", -1, 1]))", "<input>:1:1 E_DECL invalid policy source position"},
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {}, nil, ["t.nrb", 3.0, 1]))", "<input>:1:1 E_DECL expected integer"},
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {}, nil, ["t.nrb", 3, "1"]))", "<input>:1:1 E_DECL expected integer"},
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {}, nil, []))", "<input>:1:1 E_DECL invalid policy declaration record"},
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {}, nil, ["t.nrb"]))", "<input>:1:1 E_DECL invalid policy declaration record"},
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {}, nil, ["t.nrb", 3]))", "<input>:1:1 E_DECL invalid policy declaration record"},
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {}, nil, "t.nrb:3:1"))", "<input>:1:1 E_DECL invalid policy declaration record"},
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {}, nil, [:t, 3, 1]))", "<input>:1:1 E_DECL expected string"},
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {}, nil, ["t\0.nrb", 3, 1]))",
     "<input>:1:1 E_DECL policy attributes cannot contain NUL"},
    // Text: Symbols only where the property takes them.
    {R"(Nrc.rec(Nrc::PolicyChain, "c\0d"))", "t.nrb:3:5 E_DECL policy attributes cannot contain NUL"},
    {R"(Nrc.rec(Nrc::PolicyChain, nil))", "t.nrb:3:5 E_DECL expected string"},
    {R"(Nrc.rec(Nrc::Policy, "p", {starts_at: :noon}, {starts_at: at(4, 3)}))", "t.nrb:4:3 E_DECL expected string"},
    {R"(Nrc.rec(Nrc::Policy, "p", {action: 5}, {action: at(4, 3)}))", "t.nrb:4:3 E_DECL expected string or symbol"},
    // Property positions.
    {R"(Nrc.rec(Nrc::Policy, "p", {}, []))", "t.nrb:3:5 E_DECL expected policy attributes"},
    {R"(Nrc.rec(Nrc::Policy, "p", {action: :x}, {action: ["t.nrb", 0, 1]}))",
     "t.nrb:3:5 E_DECL invalid policy source position"},
    // Deferred conditions.
    {R"(Nrc.rec(Nrc::Policy, "p", {where: ["flow", at(4)]}, {where: at(4)}))",
     "t.nrb:4:1 E_DECL expected deferred policy condition"},
    {R"(Nrc.rec(Nrc::Policy, "p", {where: [proc {}]}, {where: at(4)}))",
     "t.nrb:4:1 E_DECL invalid policy declaration record"},
    {R"(Nrc.rec(Nrc::Policy, "p", {where: []}, {where: at(4)}))", "t.nrb:4:1 E_DECL invalid policy declaration record"},
    {R"(Nrc.rec(Nrc::Policy, "p", {where: proc {}}, {where: at(4)}))",
     "t.nrb:4:1 E_DECL invalid policy declaration record"},
    {R"(Nrc.rec(Nrc::Policy, "p", {where: [proc {}, nil]}, {where: at(4)}))",
     "t.nrb:4:1 E_DECL invalid policy declaration record"},
    // Text lists.
    {R"(Nrc.rec(Nrc::Policy, "p", {schedule: {days: "mon"}}, {schedule: at(5, 2)}))",
     "t.nrb:5:2 E_DECL expected string array"},
    {R"(Nrc.rec(Nrc::Policy, "p", {schedule: {days: ["mon", :tue]}}, {schedule: at(5, 2)}))",
     "t.nrb:5:2 E_DECL expected string"},
    // Integer and boolean rules.
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {position: nil}, {position: at(6, 3)}))", "t.nrb:6:3 E_DECL expected integer"},
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {position: 1.5}, {position: at(6, 3)}))", "t.nrb:6:3 E_DECL expected integer"},
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {position: :one}, {position: at(6, 3)}))", "t.nrb:6:3 E_DECL expected integer"},
    {R"(Nrc.rec(Nrc::Policy, "p", {enabled: nil}, {enabled: at(6, 3)}))", "t.nrb:6:3 E_DECL expected boolean"},
    {R"(Nrc.rec(Nrc::Policy, "p", {all_traffic: 1}, {all_traffic: at(6, 3)}))", "t.nrb:6:3 E_DECL expected boolean"},
    // Property names.
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {"mode" => :x}))", "t.nrb:3:5 E_DECL policy property names must be symbols"},
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {:"mode " => :x}))",
     "t.nrb:3:5 E_DECL unsupported property in policy declaration"},
};

TEST(PolicyReaders, RefuseEachMalformedValueWithItsMessage) {
    for (const ReaderFailure &c : kReaderFailures) {
        PolicyFixture f;
        f.ruby(c.ruby);
        EXPECT_FALSE(f.collect()) << c.ruby;
        EXPECT_EQ(f.error(), c.error) << c.ruby;
    }
}

TEST(PolicyReaders, AcceptTheEdgesOfEachShape) {
    PolicyFixture f;
    f.ruby(R"(
      Nrc.rec(Nrc::PolicyChain, "", {position: 2**62}, {}, ["t.nrb", 4294967295, 4294967295, :ignored])
      Nrc.rec(Nrc::Policy, "p", {where: [proc { flow.app_id }, at(8, 9)], schedule: {days: []}}, {where: nil})
    )");
    ASSERT_TRUE(f.collect()) << f.error();
    const nrc_policy_decl *c = f.ir.first;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(pos_text(c->pos), "t.nrb:4294967295:4294967295");
    ASSERT_NE(c->name, nullptr);
    EXPECT_STREQ(c->name, "");
    // Heap integers read like immediate ones.
    EXPECT_EQ(c->chain.chain_position, int64_t{1} << 62);

    const nrc_policy_decl *p = c->next;
    ASSERT_NE(p, nullptr);
    const nrc_policy_where &w = p->rule.where;
    EXPECT_TRUE(w.given);
    EXPECT_EQ(pos_text(w.pos), "t.nrb:8:9");
    EXPECT_TRUE(mrb_proc_p(w.proc));
    EXPECT_EQ(w.lowered, nullptr);
    ASSERT_NE(p->rule.schedule, nullptr);
    EXPECT_TRUE(p->rule.schedule->has_days);
    EXPECT_EQ(p->rule.schedule->day_count, 0u);
    EXPECT_EQ(p->rule.schedule->days, nullptr);
}

TEST(PolicyReaders, KeepDeferredConditionsAliveForLowering) {
    PolicyFixture f;
    f.ruby(R"(Nrc.rec(Nrc::Policy, "p", {where: [proc { flow.app_id }, at(8, 9)]}))");
    ASSERT_TRUE(f.collect()) << f.error();
    // Nothing in the interpreter refers to the record any more: only the collector's
    // registration keeps the Proc.
    f.ruby("Nrc.instance_eval { @records = [] }");
    mrb_full_gc(f.state());
    mrb_value proc = f.ir.first->rule.where.proc;
    ASSERT_TRUE(mrb_proc_p(proc));
    EXPECT_NE(mrb_proc_ptr(proc)->body.irep, nullptr);
}

}  // namespace
