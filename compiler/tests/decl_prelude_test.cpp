#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <mruby.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "decl_fixture.h"

namespace {

// Sources refused by the declaration core, each reported at the line that ran.
TEST(DeclPrelude, RefusalsCarryTheirCodeAndTheSourceLine) {
    const std::vector<RefusalCase> cases = {
        {"norruby 1.1\n", "s.nrb:1:1 E_VERSION expected norruby 1.2, 1.3 or 1.4"},
        {"norruby '1.4'\n", "s.nrb:1:1 E_VERSION expected norruby 1.2, 1.3 or 1.4"},
        {"\napp 42 do end\n", "s.nrb:2:1 E_DECL declaration names must be strings or symbols"},
        {"probe 'p' do\n  classifiers :a\nend\n",
         "s.nrb:2:1 E_DECL probe property classifiers was renamed to flow_sig_lookups in norruby 1.1"},
        {"probe 'p' do\n\n  colour 3\nend\n", "s.nrb:3:1 E_DECL unknown probe property colour"},
        {"flow_sig 'f' do\n  vendor 'v' do end\nend\n", "s.nrb:2:1 E_DECL unknown flow_sig property vendor"},
        {"flow_sig 'f' do\n  inspection\nend\n",
         "s.nrb:2:1 E_DECL inspection is not defined; flow fields are read through flow, write flow.inspection"},
        // The helper of the same name answers before the bare-field refusal.
        {"flow_sig 'f' do\n  app_id\nend\n",
         "s.nrb:2:1 E_DECL app_id was renamed to assigned_app_id in norruby 1.2"},
        {"flow_sig 'a' do\n  where { 1 }\n  where { 2 }\nend\n", "s.nrb:3:1 E_DECL a has duplicate where"},
        {"flow_sig 'a' do\n  priority 1, 2\nend\n", "s.nrb:2:1 E_DECL priority requires one value"},
        {"flow_sig 'a' do\n  priority\nend\n", "s.nrb:2:1 E_DECL priority requires one value"},
        {"flow_sig 'a' do\n  priority nil\nend\n", "s.nrb:2:1 E_DECL priority cannot be nil"},
        {"flow_sig 'a' do\n  where\nend\n", "s.nrb:2:1 E_DECL where requires a block"},
    };
    expect_refusals(cases);
}

// Only the preludes' own refusals carry a compiler code: whatever a source raises,
// however it came by the error, reports as a Ruby failure.
TEST(DeclPrelude, SourcesCannotRaiseACompilerCode) {
    const std::vector<RefusalCase> cases = {
        {"app 'a' do\n  Nrc.fail('E604', 'custom')\nend\n", "s.nrb:2:1 E_RUBY custom"},
        {"\nraise Nrc::Error.new('E540', 'made')\n", "s.nrb:2:1 E_RUBY made"},
        {"Nrc.__send__(:fail, 'E540', 'sent')\n", "s.nrb:1:1 E_RUBY sent"},
        // The preludes' tables are frozen with their classes.
        {"Nrc::Effect::REFUSALS[:colour] = 'x'\n", "s.nrb:1:1 E_RUBY can't modify frozen Hash"},
        // This interpreter's copy of an exception keeps no message.
        {"e = begin; probe('p') { colour 3 }; rescue Nrc::Error => x; x; end\n"
         "raise e.dup\n",
         "s.nrb:1:1 E_RUBY Ruby execution failed"},
        // A prelude's error raised again keeps the code and message it was made with.
        {"e = begin; probe('p') { colour 3 }; rescue Nrc::Error => x; x; end\n"
         "e.__send__(:initialize, 'E540', 'changed')\nraise e\n",
         "s.nrb:1:1 E_DECL unknown probe property colour"},
    };
    expect_refusals(cases);
}

TEST(DeclPrelude, VersionDirectiveRecordsPerSource) {
    DeclFixture f;
    ASSERT_NE(f.run("a.nrb", "norruby 1.4\n"), nullptr) << f.error();
    ASSERT_NE(f.run("b.nrb", "norruby 1.2\n"), nullptr) << f.error();
    ASSERT_NE(f.run("c.nrb", "$lang = Nrc.language.to_s\n"), nullptr) << f.error();
    EXPECT_EQ(f.global("$lang"), "1.2");

    mrb_state *mrb = nrc_vm_state(f.vm);
    mrb_value langs =
        mrb_iv_get(mrb, mrb_obj_value(mrb_module_get(mrb, "Nrc")), mrb_intern_lit(mrb, "@languages"));
    ASSERT_TRUE(mrb_hash_p(langs));
    auto lang = [&](const char *file) {
        mrb_value v = mrb_hash_get(mrb, langs, mrb_str_new_cstr(mrb, file));
        return mrb_string_p(v) ? std::string(RSTRING_PTR(v), RSTRING_LEN(v)) : std::string("<none>");
    };
    EXPECT_EQ(lang("a.nrb"), "1.4");
    EXPECT_EQ(lang("b.nrb"), "1.2");
    EXPECT_EQ(lang("c.nrb"), "<none>");
}

TEST(DeclPrelude, DeclarationsAreRecordedBeforeTheirBlockRuns) {
    DeclFixture f;
    ASSERT_NE(f.source("ok.nrb", "app :x do slug 's'; slug 't' end\n"), nullptr) << f.error();
    EXPECT_EQ(f.run("bad.nrb", "app 'y' do\n  slug 'a'\n  raise 'stop'\nend\n"), nullptr);
    EXPECT_EQ(f.error(), "bad.nrb:3:1 E_RUBY stop");
    ASSERT_TRUE(f.collect()) << f.error();
    // A multi-line declaration points at the line it starts on, never at its `end`.
    EXPECT_EQ(f.records(), (std::vector<std::string>{"0 x ok.nrb:1:1", "0 y bad.nrb:1:1"}));

    ASSERT_NE(f.run("read.nrb", "$slug = Nrc.instance_eval { @records[0] }.attributes[:slug]\n"), nullptr)
        << f.error();
    EXPECT_EQ(f.global("$slug"), "t") << "the last value wins";
}

TEST(DeclPrelude, TopLevelMethodsAreGuardedAgainstShadowingFields) {
    DeclFixture f;
    ASSERT_NE(f.run("u.nrb", "def sni; 'mine'; end\n$own = sni\n"), nullptr) << f.error();
    EXPECT_EQ(f.global("$own"), "mine");
    ASSERT_NE(f.run("g.nrb", "$guarded = Nrc::NotAField.method_defined?(:sni).to_s\n"
                             "class Thing; def tls; end; end\n"
                             "$other = Nrc::NotAField.method_defined?(:tls).to_s\n"),
              nullptr)
        << f.error();
    EXPECT_EQ(f.global("$guarded"), "true");
    EXPECT_EQ(f.global("$other"), "false");
}

}  // namespace
