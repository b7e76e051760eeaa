#include <gtest/gtest.h>

#include <string>

#include <mruby.h>
#include <mruby/variable.h>

#include "frontend/decl_collect.h"
#include "frontend/policy_ir.h"
#include "vm_fixture.h"

namespace {

struct DeclaredVm : VmFixture {
    DeclaredVm() {
        if (vm) nrc_record_install(state(), nullptr, 0, &diag);
    }
    mrb_state *state() { return nrc_vm_state(vm); }
    std::string ivar(const char *name) {
        mrb_state *mrb = state();
        mrb_value v = mrb_iv_get(mrb, mrb_obj_value(mrb_module_get(mrb, "Nrc")), mrb_intern_cstr(mrb, name));
        return mrb_nil_p(v) ? "nil" : mrb_true_p(v) ? "true" : mrb_false_p(v) ? "false" : "other";
    }
};

const char kOnce[] = "<policy-prelude>:1:1 E_DECL install policy prelude once, before user declarations";

TEST(PolicyInstall, SetsTheModeAndRefusesASecondInstall) {
    for (int mode : {1, 0}) {
        DeclaredVm f;
        ASSERT_EQ(f.error(), "");
        EXPECT_EQ(f.ivar("@policy_installed"), "nil");
        ASSERT_EQ(nrc_record_policy_install(f.state(), mode, &f.diag), 1) << f.error();
        EXPECT_EQ(f.ivar("@policy_mode"), mode ? "true" : "false");
        EXPECT_EQ(f.ivar("@policy_installed"), "true");
        EXPECT_EQ(nrc_record_policy_install(f.state(), mode, &f.diag), 0);
        EXPECT_EQ(f.error(), kOnce);
        EXPECT_EQ(f.state()->exc, nullptr);
    }
}

TEST(PolicyInstall, RefusesAfterUserDeclarations) {
    DeclaredVm f;
    ASSERT_NE(f.run("a.nrb", "app \"acme\" do\n  slug \"acme\"\nend\n"), nullptr) << f.error();
    EXPECT_EQ(nrc_record_policy_install(f.state(), 1, &f.diag), 0);
    EXPECT_EQ(f.error(), kOnce);
    EXPECT_EQ(f.ivar("@policy_installed"), "nil");

    DeclaredVm g;
    ASSERT_NE(g.run("helper.rb", "module Nrc; @records = nil; end\n"), nullptr) << g.error();
    EXPECT_EQ(nrc_record_policy_install(g.state(), 1, &g.diag), 0);
    EXPECT_EQ(g.error(), kOnce);

    EXPECT_EQ(nrc_record_policy_install(nullptr, 1, &g.diag), 0);
    EXPECT_EQ(g.error(), "<input>:1:1 E_INTERNAL missing Ruby VM");
}

// A policy compilation end to end: the real forms, then collection.
TEST(PolicyInstall, PolicyFormsCollectIntoTheIr) {
    DeclaredVm f;
    ASSERT_EQ(nrc_record_policy_install(f.state(), 1, &f.diag), 1) << f.error();
    ASSERT_NE(f.run("p.nrb", "norruby 1.3\npolicy \"p\" do\n  chain :main, position: 2\n  action :block\nend\n"),
              nullptr)
        << f.error();
    uint8_t found = 0;
    ASSERT_EQ(nrc_record_policy_present(f.state(), &found, &f.diag), 1) << f.error();
    EXPECT_EQ(found, 1);
    nrc_policy_ir ir{};
    ASSERT_EQ(nrc_record_policy_collect(f.state(), &ir, &f.diag), 1) << f.error();
    ASSERT_EQ(ir.count, 1u);
    const nrc_policy_rule &r = ir.first->rule;
    EXPECT_STREQ(r.chain, "main");
    EXPECT_EQ(r.chain_position, 2);
    EXPECT_STREQ(r.action, "block");
    EXPECT_EQ(r.action_pos.line, 4u);
    ASSERT_EQ(ir.old_language_count, 1u);
    EXPECT_STREQ(ir.old_language_sources[0], "p.nrb");
    nrc_policy_ir_clear(&ir);
}

}  // namespace
