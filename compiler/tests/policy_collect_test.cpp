#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/policy_ir.h"
#include "policy_fixture.h"

namespace {

using Strings = std::vector<std::string>;

Strings heads(const nrc_policy_ir &ir) {
    Strings out;
    for (const nrc_policy_decl *d = ir.first; d; d = d->next)
        out.push_back(std::to_string(d->decl_kind) + " " + d->name + " " + pos_text(d->pos));
    return out;
}

TEST(PolicyCollect, ClassifiesEveryRecordClassInDeclarationOrder) {
    PolicyFixture f;
    f.ruby(R"(
      i = 0
      app = {id: 1, slug: "s", category: "c"}
      [Nrc::Policy, Nrc::PolicyChain, Nrc::Map, Nrc::PolicyApp, Nrc::PolicyRelabel, Nrc::Shaper,
       Nrc::PolicyClassifier, Nrc::Score, Nrc::App, Nrc::Relabel, Class.new(Nrc::Policy)].each do |k|
        i += 1
        Nrc.rec(k, "r#{i}", k == Nrc::App || k == Nrc::PolicyApp ? app : {}, nil, ["p#{i}.nrb", i, i + 1])
      end
    )");
    ASSERT_TRUE(f.collect()) << f.error();
    EXPECT_EQ(heads(f.ir), (Strings{"0 r1 p1.nrb:1:2", "1 r2 p2.nrb:2:3", "2 r3 p3.nrb:3:4", "3 r4 p4.nrb:4:5",
                                    "4 r5 p5.nrb:5:6", "5 r6 p6.nrb:6:7", "6 r7 p7.nrb:7:8", "7 r8 p8.nrb:8:9",
                                    "3 r9 p9.nrb:9:10", "4 r10 p10.nrb:10:11", "0 r11 p11.nrb:11:12"}));
    EXPECT_EQ(f.ir.count, 11u);
    EXPECT_EQ(f.ir.last->next, nullptr);
    EXPECT_EQ(f.ir.old_language_count, 0u);
}

TEST(PolicyCollect, EmptyRecordsStillReadTheLanguages) {
    PolicyFixture f;
    f.ruby(R"(Nrc.instance_eval { @languages = {"a.nrb" => "1.4", "b.nrb" => "1.2", "c.nrb" => "1.3"} })");
    ASSERT_TRUE(f.collect()) << f.error();
    EXPECT_EQ(f.ir.first, nullptr);
    EXPECT_EQ(f.ir.last, nullptr);
    EXPECT_EQ(f.ir.count, 0u);
    ASSERT_EQ(f.ir.old_language_count, 2u);
    EXPECT_STREQ(f.ir.old_language_sources[0], "b.nrb");
    EXPECT_STREQ(f.ir.old_language_sources[1], "c.nrb");
}

TEST(PolicyCollect, RequiresAnEmptyIrBeforeTouchingTheInterpreter) {
    PolicyFixture f;
    // Records that would fail collection: the IR check must come first.
    f.ruby("Nrc.instance_eval { @records = 5 }");
    ASSERT_NE(nrc_ir_alloc(&f.ir.arena, 1, 8), nullptr);
    EXPECT_FALSE(f.collect());
    EXPECT_EQ(f.error(), "<input>:1:1 E_INTERNAL policy collect requires an empty IR");
    EXPECT_EQ(nrc_record_policy_collect(f.state(), nullptr, &f.diag), 0);
    EXPECT_EQ(f.error(), "<input>:1:1 E_INTERNAL policy collect requires an empty IR");
}

TEST(PolicyCollect, ClearedIrIsEmptyAndCollectsAgain) {
    PolicyFixture f;
    f.ruby(R"(Nrc.rec(Nrc::Policy, "p", {action: :block}); Nrc.instance_eval { @languages = {"a.nrb" => "1.2"} })");
    ASSERT_TRUE(f.collect()) << f.error();
    nrc_policy_ir_clear(&f.ir);
    EXPECT_EQ(f.ir.arena.blocks, nullptr);
    EXPECT_EQ(f.ir.first, nullptr);
    EXPECT_EQ(f.ir.count, 0u);
    EXPECT_EQ(f.ir.old_language_count, 0u);
    EXPECT_EQ(f.ir.old_language_sources, nullptr);
    ASSERT_TRUE(f.collect()) << f.error();
    EXPECT_EQ(heads(f.ir), Strings{"0 p t.nrb:3:5"});
}

struct CollectFailure {
    const char *ruby;
    const char *error;
};

// Each case makes records (or damages the module state) and expects the first error.
const CollectFailure kCollectFailures[] = {
    {R"(Nrc.rec(Nrc::Stray, "s", {}, nil, ["x.nrb", 4, 2]))",
     "x.nrb:4:2 E_DECL policy input cannot contain signature-only declarations"},
    {"Nrc.instance_eval { @records } << nil", "<input>:1:1 E_DECL invalid policy declaration"},
    {"Nrc.instance_eval { @records } << 5", "<input>:1:1 E_DECL invalid policy declaration"},
    {"Nrc.instance_eval { @records } << :sym", "<input>:1:1 E_DECL invalid policy declaration"},
    {R"(Nrc.rec(Nrc::Policy, "p", [], nil, at(6, 2)))", "t.nrb:6:2 E_DECL expected policy attributes"},
    {R"(Nrc.rec(Nrc::Policy, "p", {"chain" => "main"}, nil, at(6, 2)))",
     "t.nrb:6:2 E_DECL policy property names must be symbols"},
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {colour: 1}, nil, at(6, 2)))",
     "t.nrb:6:2 E_DECL unsupported property in policy declaration"},
    // Names are checked before any value: the bad action value is never reached.
    {R"(Nrc.rec(Nrc::Policy, "p", {action: 5, colour: 1}, {action: at(7, 3)}, at(6, 2)))",
     "t.nrb:6:2 E_DECL unsupported property in policy declaration"},
    // A property of another kind is unsupported here.
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {action: :block}, nil, at(6, 2)))",
     "t.nrb:6:2 E_DECL unsupported property in policy declaration"},
    {R"(Nrc.rec(Nrc::Policy, :p, {}, nil, at(6, 2)))", "t.nrb:6:2 E_DECL expected string"},
    {R"(Nrc.rec(Nrc::Policy, "p", {}, nil, nil))", "<input>:1:1 E_DECL invalid policy declaration record"},
    {"Nrc.instance_eval { @records = {} }", "<input>:1:1 E_DECL policy prelude is not installed"},
    // The languages are read after the records, at the last declaration's position.
    {R"(Nrc.rec(Nrc::PolicyChain, "c", {}, nil, at(9, 4)); Nrc.instance_eval { @languages = [] })",
     "t.nrb:9:4 E_DECL policy prelude is not installed"},
    {R"(Nrc.instance_eval { @languages = {"a.nrb" => :"1.2"} })", "<input>:1:1 E_DECL expected string"},
    {R"(Nrc.instance_eval { @languages = {"a.nrb" => 12} })", "<input>:1:1 E_DECL expected string"},
    {R"(Nrc.instance_eval { @languages = {:a => "1.3"} })", "<input>:1:1 E_DECL expected string"},
    {R"(Nrc.rec(Nrc::Policy, "p", {}, nil, at(6, 2)); Nrc.__send__(:remove_const, :Score))",
     "<input>:1:1 E_DECL uninitialized constant Nrc::Score"},
};

TEST(PolicyCollect, RefusesMalformedRecordsWithTheirMessage) {
    for (const CollectFailure &c : kCollectFailures) {
        PolicyFixture f;
        f.ruby(c.ruby);
        EXPECT_FALSE(f.collect()) << c.ruby;
        EXPECT_EQ(f.error(), c.error) << c.ruby;
        // The interpreter is left without a pending error and usable.
        EXPECT_EQ(nrc_vm_state(f.vm)->exc, nullptr);
    }
}

TEST(PolicyCollect, KeepsWhatWasAppendedBeforeAFailure) {
    PolicyFixture f;
    f.ruby(R"(
      Nrc.rec(Nrc::PolicyChain, "main", {mode: :first_match}, nil, at(1))
      Nrc.rec(Nrc::PolicyChain, "bad", {position: "3"}, {position: at(2, 9)}, at(2))
      Nrc.rec(Nrc::PolicyChain, "never", {}, nil, at(3))
    )");
    EXPECT_FALSE(f.collect());
    EXPECT_EQ(f.error(), "t.nrb:2:9 E_DECL expected integer");
    EXPECT_EQ(heads(f.ir), Strings{"1 main t.nrb:1:1"});
    EXPECT_EQ(f.ir.count, 1u);
    EXPECT_EQ(f.ir.last, f.ir.first);
}

struct RefusalCase {
    const char *ruby;
    int result;
    const char *error;
};

const RefusalCase kRefusals[] = {
    {R"(Nrc.rec(Nrc::App, "a"); Nrc.rec(Nrc::Relabel, "r"); Nrc.rec(Nrc::PolicyApp, "pa"); Nrc.rec(Nrc::Stray, "s"))", 1,
     ""},
    {R"(Nrc.rec(Nrc::App, "a"); Nrc.rec(Nrc::Score, "s", {}, nil, ["s.nrb", 7, 2]); Nrc.rec(Nrc::Relabel, "r"))", 0,
     "s.nrb:7:2 E577_unsupported_shape score requires policy compilation and cannot be compiled into an NVSG bundle"},
    // The first policy-only record is cited, whatever comes after it.
    {R"(Nrc.rec(Nrc::Shaper, "s", {}, nil, at(2, 4)); Nrc.rec(Nrc::Policy, "p", {}, nil, at(1, 1)))", 0,
     "t.nrb:2:4 E577_unsupported_shape shaper requires policy compilation and cannot be compiled into an NVSG bundle"},
    {R"(Nrc.rec(Nrc::PolicyChain, "c", 5, 5, at(8)))", 0,
     "t.nrb:8:1 E577_unsupported_shape policy_chain requires policy compilation and cannot be compiled into an NVSG bundle"},
    {R"(Nrc.rec(Nrc::PolicyClassifier, "c", {}, nil, [:file, 1, 1]))", 0, "<input>:1:1 E_DECL expected string"},
    {"Nrc.instance_eval { @records = nil }", 0, "<input>:1:1 E_DECL policy prelude is not installed"},
};

TEST(PolicyRefusal, CitesTheFirstPolicyOnlyRecord) {
    for (const RefusalCase &c : kRefusals) {
        PolicyFixture f;
        f.ruby(c.ruby);
        EXPECT_EQ(nrc_record_reject_policy(f.state(), &f.diag), c.result) << c.ruby;
        EXPECT_EQ(f.error(), c.error) << c.ruby;
    }
}

TEST(PolicyRefusal, PresenceAnswersWithoutReporting) {
    struct Case {
        const char *ruby;
        uint8_t found;
    } cases[] = {
        {R"(Nrc.rec(Nrc::App, "a"); Nrc.rec(Nrc::PolicyRelabel, "r"); Nrc.rec(Nrc::Stray, "s"))", 0},
        {R"(Nrc.rec(Nrc::App, "a"); Nrc.rec(Nrc::Map, "m"))", 1},
        {"", 0},
    };
    for (const Case &c : cases) {
        PolicyFixture f;
        f.ruby(c.ruby);
        uint8_t found = 7;
        EXPECT_EQ(nrc_record_policy_present(f.state(), &found, &f.diag), 1) << c.ruby;
        EXPECT_EQ(found, c.found) << c.ruby;
        EXPECT_EQ(f.error(), "");
    }
    PolicyFixture f;
    f.ruby("Nrc.instance_eval { @records = 'x' }");
    uint8_t found = 7;
    EXPECT_EQ(nrc_record_policy_present(f.state(), &found, &f.diag), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(f.error(), "<input>:1:1 E_DECL policy prelude is not installed");
}

TEST(PolicyRefusal, LeavesAnEarlierErrorAndAMissingVmReported) {
    PolicyFixture f;
    f.ruby(R"(Nrc.rec(Nrc::Score, "s"))");
    nrc_diag_set(&f.diag, "earlier.nrb", 4, 4, "E_RUBY", "first");
    EXPECT_EQ(nrc_record_reject_policy(f.state(), &f.diag), 0);
    EXPECT_EQ(f.error(), "earlier.nrb:4:4 E_RUBY first");

    nrc_diag_clear(&f.diag);
    EXPECT_EQ(nrc_record_reject_policy(nullptr, &f.diag), 0);
    EXPECT_EQ(f.error(), "<input>:1:1 E_INTERNAL missing Ruby VM");
    // Without a diagnostic record the answer is the same.
    EXPECT_EQ(nrc_record_reject_policy(f.state(), nullptr), 0);
}

}  // namespace
