#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "decl_fixture.h"

namespace {

using Strings = std::vector<std::string>;

Strings field_paths(nrc_vm *vm) {
    mrb_state *mrb = nrc_vm_state(vm);
    mrb_value nrc = mrb_obj_value(mrb_module_get(mrb, "Nrc"));
    mrb_value paths = mrb_iv_get(mrb, nrc, mrb_intern_lit(mrb, "@field_paths"));
    Strings out;
    if (!mrb_hash_p(paths)) return out;
    mrb_value keys = mrb_hash_keys(mrb, paths);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); ++i)
        out.emplace_back(RSTRING_PTR(RARRAY_PTR(keys)[i]), RSTRING_LEN(RARRAY_PTR(keys)[i]));
    return out;
}

TEST(DeclInstall, PublishesEveryFieldPathAndItsGroups) {
    DeclFixture f({"inspection.sni", "geo.country_iso_code", "app_id"});
    ASSERT_EQ(f.error(), "");
    EXPECT_EQ(field_paths(f.vm),
              (Strings{"inspection", "inspection.sni", "geo", "geo.country_iso_code", "app_id"}));
}

TEST(DeclInstall, RefusesAnEmptyOrMissingFieldName) {
    for (const char *bad : {"", static_cast<const char *>(nullptr)}) {
        VmFixture f;
        const char *names[] = {"a.b", bad};
        EXPECT_EQ(nrc_record_install(nrc_vm_state(f.vm), names, 2, &f.diag), 0);
        EXPECT_EQ(f.error(), "<prelude>:1:1 E_DECL empty catalog field name");
    }
}

TEST(DeclLocation, PointsAtTheInnermostNrbLine) {
    DeclFixture f;
    ASSERT_NE(f.run("rules.nrb", std::string(8, '\n') + "$loc = prelude_location\n$own = Nrc.__location\n"),
              nullptr)
        << f.error();
    ASSERT_NE(f.run("other.rb", "$none = prelude_location\n"), nullptr) << f.error();
    mrb_state *mrb = nrc_vm_state(f.vm);
    auto show = [&](const char *gv) {
        mrb_value a = mrb_gv_get(mrb, mrb_intern_cstr(mrb, gv));
        mrb_value s = mrb_funcall(mrb, mrb_ary_join(mrb, a, mrb_str_new_lit(mrb, ",")), "to_s", 0);
        return std::string(RSTRING_PTR(s), RSTRING_LEN(s));
    };
    EXPECT_EQ(show("$loc"), "rules.nrb,9,1");
    EXPECT_EQ(show("$own"), "rules.nrb,10,1");
    EXPECT_EQ(show("$none"), "<input>,1,1");
}

TEST(DeclCollect, RecordsFollowDeclarationOrderAcrossSources) {
    DeclFixture f;
    ASSERT_NE(f.source("a.nrb", "app 'one'\n\nflow_sig :two do priority 1 end\n"), nullptr) << f.error();
    ASSERT_NE(f.source("b.nrb", "flow_tally 't'\nkv_counter 'c'\nvendor 'v'\n"), nullptr) << f.error();
    ASSERT_NE(f.source("c.nrb", "app 'three'\n"), nullptr) << f.error();
    ASSERT_TRUE(f.collect()) << f.error();
    EXPECT_EQ(f.records(), (Strings{"0 one a.nrb:1:1", "5 two a.nrb:3:1", "6 t b.nrb:1:1", "8 c b.nrb:2:1",
                                    "2 v b.nrb:3:1", "0 three c.nrb:1:1"}));
    EXPECT_EQ(f.ir.count, 6u);

    EXPECT_FALSE(f.collect());
    EXPECT_EQ(f.error(), "<input>:1:1 E_INTERNAL collect requires an empty IR");
}

TEST(DeclCollect, NoDeclarationsCollectNothing) {
    DeclFixture f;
    ASSERT_NE(f.source("empty.nrb", "x = 1\n"), nullptr) << f.error();
    ASSERT_TRUE(f.collect()) << f.error();
    EXPECT_EQ(f.ir.first, nullptr);
    EXPECT_EQ(f.ir.count, 0u);
}

// Malformed objects in Nrc.@records, put there the way only a misbehaving prelude
// could; each is refused with the position of the last declaration read well.
TEST(DeclCollect, MalformedRecordsAreRefused) {
    struct Case {
        const char *name;
        const char *tamper;
        std::string expected;
        size_t kept;
    };
    const std::vector<Case> cases = {
        {"foreign object", "@records << Object.new", "a.nrb:1:1 E_DECL unsupported declaration type", 1},
        {"immediate", "@records << 5", "a.nrb:1:1 E_DECL unsupported declaration type", 1},
        {"no location", "@records << Nrc::App.new('z').tap { |d| d.instance_eval { @location = nil } }",
         "a.nrb:1:1 E_DECL invalid declaration record", 1},
        {"NUL in name", "@records << Nrc::App.new(\"a\\0b\")", "a.nrb:3:1 E_DECL names and attributes cannot contain NUL", 1},
        {"no name", "@records << Nrc::App.new('z').tap { |d| d.instance_eval { @name = nil } }",
         "a.nrb:3:1 E_DECL declaration requires a name", 1},
        {"attributes not a hash", "@records << Nrc::App.new('z').tap { |d| d.instance_eval { @attributes = [] } }",
         "a.nrb:3:1 E_DECL expected declaration attributes", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DeclFixture f;
        ASSERT_NE(f.source("a.nrb", std::string("app 'first'\n\nNrc.instance_eval { ") + c.tamper + " }\n"), nullptr)
            << f.error();
        EXPECT_FALSE(f.collect());
        EXPECT_EQ(f.error(), c.expected);
        EXPECT_EQ(f.ir.count, c.kept);
    }
}

// What a source may not do to declarations or to the compiler's state ends the source
// itself, before anything is collected.
TEST(DeclCollect, TamperingEndsTheSource) {
    const std::vector<RefusalCase> cases = {
        {"app 'z'\nNrc.instance_eval { @records.last.instance_eval { @location = ['x.nrb', 7, 2] } }\n",
         "s.nrb:1:1 E_DECL a source changed the position of a declaration"},
        {"app 'z'\nNrc.instance_eval { @records.last.instance_eval { @location = @location.dup } }\n",
         "s.nrb:1:1 E_DECL a source changed the position of a declaration"},
        {"flow_relabel 'r' do\n  priority 1\nend\n"
         "Nrc.instance_eval { @records.last.instance_eval { @positions = {priority: ['s.nrb', 9, 1]} } }\n",
         "s.nrb:1:1 E_DECL a source changed the position of a declaration"},
        {"Nrc.__location.push(1)\n", "s.nrb:1:1 E_RUBY can't modify frozen Array"},
        {"Nrc.instance_eval { @records = [] }\n", "s.nrb:1:1 E_DECL a source changed the compiler's own state"},
        {"Nrc.instance_eval { @field_paths = {} }\n", "s.nrb:1:1 E_DECL a source changed the compiler's own state"},
        {"Nrc.instance_eval { @field_paths['x'] = true }\n", "s.nrb:1:1 E_RUBY can't modify frozen Hash"},
        {"Nrc.instance_eval { @languages = {} }\n", "s.nrb:1:1 E_DECL a source changed the compiler's own state"},
        {"Nrc.instance_eval { @languages['other.nrb'] = '1.2' }\n",
         "s.nrb:1:1 E_DECL a source changed a language directive"},
        {"Nrc.record_language(9.9)\n", "s.nrb:1:1 E_DECL a source changed a language directive"},
    };
    expect_refusals(cases);
}

TEST(BlockRegistry, FindsTheLiteralOfACapturedBlock) {
    DeclFixture f;
    nrc_source *s = f.source("sig.nrb", "flow_sig 'a' do\n  where { flow.x == 1 }\nend\n$p = proc { 2 }\n");
    ASSERT_NE(s, nullptr) << f.error();
    EXPECT_EQ(nrc_blocks_add(f.blocks, s, &f.diag), 1);
    ASSERT_NE(f.blocks->registrations, nullptr);
    EXPECT_EQ(f.blocks->registrations->next, nullptr) << "a second add keeps one registration";

    mrb_state *mrb = nrc_vm_state(f.vm);
    nrc_block_ref ref{};
    ref.location = {"sig.nrb", 2, 3};
    ref.proc = mrb_proc_ptr(mrb_gv_get(mrb, mrb_intern_lit(mrb, "$p")));
    ref.present = 1;
    nrc_block_source out{};
    ASSERT_EQ(nrc_blocks_find(f.blocks, &ref, &out, &f.diag), 1) << f.error();
    EXPECT_EQ(out.parser, nrc_source_parser(s));
    EXPECT_EQ(out.proc, ref.proc);
    EXPECT_STREQ(out.file, "sig.nrb");
    EXPECT_EQ(out.line, 4u);
    EXPECT_EQ(out.column, 1u);
    ASSERT_NE(out.node, nullptr);
}

TEST(BlockRegistry, ABlockFromAnotherVmHasNoTree) {
    DeclFixture f, other;
    ASSERT_NE(f.source("mine.nrb", "$p = proc { 1 }\n"), nullptr) << f.error();
    ASSERT_NE(other.run("theirs.nrb", "$q = proc { 1 }\n"), nullptr) << other.error();
    mrb_state *theirs = nrc_vm_state(other.vm);

    nrc_block_ref ref{};
    ref.location = {"theirs.nrb", 1, 6};
    ref.proc = mrb_proc_ptr(mrb_gv_get(theirs, mrb_intern_lit(theirs, "$q")));
    ref.present = 1;
    nrc_block_source out{};
    out.line = 99;
    EXPECT_EQ(nrc_blocks_find(f.blocks, &ref, &out, &f.diag), 0);
    EXPECT_EQ(f.error(), "theirs.nrb:1:6 E_LOWER block has no retained source AST in this compilation");
    EXPECT_EQ(out.line, 0u) << "out is zeroed";

    nrc_diag_clear(&f.diag);
    EXPECT_EQ(nrc_blocks_find(f.blocks, nullptr, &out, &f.diag), 0);
    EXPECT_EQ(f.error(), "<input>:1:1 E_LOWER block has no retained source AST in this compilation");

    nrc_diag_clear(&f.diag);
    nrc_block_ref absent{};
    absent.location = {"mine.nrb", 3, 1};
    EXPECT_EQ(nrc_blocks_find(f.blocks, &absent, &out, &f.diag), 0);
    EXPECT_EQ(f.error(), "mine.nrb:3:1 E_LOWER block has no retained source AST in this compilation");
}

TEST(BlockRegistry, OnlyCompletedSourcesOfItsOwnVmAreAdded) {
    DeclFixture f, other;
    std::string text = "raise 'no'\n";
    nrc_source *failed = nrc_vm_parse(f.vm, "f.nrb", text.data(), text.size(), &f.diag);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(nrc_vm_run(f.vm, failed, &f.diag), 0);
    nrc_source *foreign = other.run("o.nrb", "1\n");
    ASSERT_NE(foreign, nullptr);
    for (nrc_source *s : {failed, foreign, static_cast<nrc_source *>(nullptr)}) {
        nrc_diag_clear(&f.diag);
        EXPECT_EQ(nrc_blocks_add(f.blocks, s, &f.diag), 0);
        EXPECT_EQ(f.error(), "<input>:1:1 E_INTERNAL block registry requires a completed source in its VM");
    }
    nrc_diag_clear(&f.diag);
    EXPECT_EQ(nrc_blocks_open(nullptr, &f.diag), nullptr);
    EXPECT_EQ(f.error(), "<input>:1:1 E_INTERNAL cannot allocate block registry");
    nrc_blocks_close(nullptr);
}

}  // namespace
