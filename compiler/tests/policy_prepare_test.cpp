// Preparing a policy compilation: the vocabulary reader, the source walk and the
// preflight diagnostics of sources held in memory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "cli/policy_build.h"
#include "cli/policy_compile.h"
#include "cli/source_files.h"
#include "support/temp_dir.h"

namespace {

std::string text(nrc_policy_str s) { return std::string(s.bytes, s.length); }

// Prepares against a vocabulary file holding `vocabulary` and one clean source.
nrc_policy_compilation *prepare(nvtest::temp_dir &dir, const std::string &vocabulary, nrc_diag *diag) {
    std::ofstream(dir / "v.json") << vocabulary;
    std::ofstream(dir / "a.nrb") << "norruby 1.4\n";
    const std::string sources = dir / "a.nrb", vocab = dir / "v.json";
    nrc_policy_options options{sources.c_str(), vocab.c_str(), 0};
    nrc_policy_compilation *c = nullptr;
    nrc_prepare_policy(&options, &c, diag);
    return c;
}

TEST(PolicyPrepare, VocabularyDefaultsKeysAndAppOrder) {
    nvtest::temp_dir dir;
    nrc_diag diag{};
    nrc_policy_compilation *c = prepare(dir,
                                        "{\"APPS\": [{\"id\": 7, \"slug\": \"z\", \"vendor\": \"First\"},"
                                        " {\"id\": 3, \"slug\": \"b\"}, {\"id\": 3, \"slug\": \"a\", \"vendor\": \"Second\"}],"
                                        " \"ceilings\": {\"max_shapers\": 0, \"MAX_RULES\": 9}, \"unknown\": [1]}",
                                        &diag);
    ASSERT_NE(c, nullptr) << diag.message;
    const nrc_vocabulary *v = nrc_policy_compilation_vocabulary(c);
    ASSERT_EQ(v->app_count, 3u);
    EXPECT_EQ(v->apps[0].id, 3u);
    EXPECT_EQ(text(v->apps[0].slug), "a");
    EXPECT_EQ(text(v->apps[1].slug), "b");
    EXPECT_EQ(v->apps[2].id, 7u);
    ASSERT_EQ(v->vendor_count, 2u);
    EXPECT_EQ(v->vendors[0].app_id, 7u) << "vendor labels keep the file order of the apps";
    EXPECT_EQ(text(v->vendors[1].vendor), "Second");
    EXPECT_EQ(v->ceilings.max_shapers, 64u);
    EXPECT_EQ(v->ceilings.max_rules, 9u);
    EXPECT_EQ(v->ceilings.max_chains, 0u);
    EXPECT_EQ(v->ceilings.max_score_bytes, 67108864u);
    EXPECT_FALSE(v->categories_present);
    nrc_policy_compilation_clear(c);
}

TEST(PolicyPrepare, RepeatedArraysMergeElementByElement) {
    nvtest::temp_dir dir;
    nrc_diag diag{};
    nrc_policy_compilation *c =
        prepare(dir,
                "{\"apps\": [{\"id\": 1, \"name\": \"One\"}, {\"id\": 2}], \"apps\": [{\"slug\": \"one\"}],"
                " \"categories\": [{\"slug\": \"x\"}], \"categories\": null}",
                &diag);
    ASSERT_NE(c, nullptr) << diag.message;
    const nrc_vocabulary *v = nrc_policy_compilation_vocabulary(c);
    ASSERT_EQ(v->app_count, 1u);
    EXPECT_EQ(v->apps[0].id, 1u);
    EXPECT_EQ(text(v->apps[0].name), "One");
    EXPECT_EQ(text(v->apps[0].slug), "one");
    EXPECT_EQ(v->category_count, 0u);
    EXPECT_FALSE(v->categories_present);
    nrc_policy_compilation_clear(c);

    nvtest::temp_dir empty;
    c = prepare(empty, "null", &diag);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(nrc_policy_compilation_vocabulary(c)->app_count, 0u);
    nrc_policy_compilation_clear(c);
}

TEST(PolicyPrepare, WalkListsWholePathsInByteOrderAndSkipsHiddenAndBuild) {
    nvtest::temp_dir dir;
    for (const char *d : {"top", "top/a", "top/build", "top/.cache", "top/c"}) mkdir((dir / d).c_str(), 0755);
    for (const char *f : {"top/a/x.nrb", "top/b.nrb", "top/build/y.nrb", "top/.cache/z.nrb", "top/c/.h.nrb",
                          "top/c/notes.txt", "top/c/.nrb"})
        std::ofstream(dir / f) << "";
    nrc_ir arena{};
    nrc_diag diag{};
    nrc::cli::SourceContext ctx{&arena, {}, nullptr, nullptr, &diag, true};
    nrc::cli::PathList list{};
    const std::string top = dir / "top";
    ASSERT_TRUE(nrc::cli::walk(&ctx, top.c_str(), true, &list)) << diag.message;
    std::vector<std::string> got(list.items, list.items + list.count);
    EXPECT_EQ(got, (std::vector<std::string>{top + "/a/x.nrb", top + "/b.nrb", top + "/c/.h.nrb", top + "/c/.nrb"}));

    nrc::cli::PathList build{};
    const std::string build_top = dir / "top/build";
    ASSERT_TRUE(nrc::cli::walk(&ctx, build_top.c_str(), true, &build)) << "a top-level folder may be named build";
    EXPECT_EQ(build.count, 1u);
    nrc_ir_clear(&arena);
}

TEST(PolicyPrepare, SourcesInMemoryReportEveryProblemAsPreflight) {
    nrc_vocabulary vocabulary{};
    vocabulary.source_bundle_id = {"00c0ffee12345678", 16};
    const std::string good = "norruby 1.4\n";
    const nrc_policy_source sources[] = {
        {"b.nrb", good.data(), good.size()},
        {"a.nrb", good.data(), good.size()},
        {"b.nrb", good.data(), good.size()},
        {"", good.data(), good.size()},
        {"c.nrb", "norruby 1.5\n", 12},
    };
    nrc_policy_compilation *c = nullptr;
    nrc_diag diag{};
    ASSERT_TRUE(nrc_prepare_policy_sources(sources, 5, &vocabulary, &c, &diag)) << diag.message;
    uint64_t count = 0;
    const nrc_policy_diagnostic *pre = nrc_policy_compilation_preflight(c, &count);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(pre[0].message, "source name must not be empty");
    EXPECT_EQ(pre[0].file, nullptr);
    EXPECT_STREQ(pre[1].message, "source name \"b.nrb\" is duplicated");
    EXPECT_STREQ(pre[1].file, "b.nrb");
    EXPECT_EQ(pre[1].line, 0u);
    EXPECT_STREQ(pre[2].message, "expected norruby 1.2, 1.3 or 1.4");
    EXPECT_STREQ(pre[2].code, "E579");
    EXPECT_EQ(nrc_policy_compilation_source(c), nullptr) << "not ready";
    nrc_policy_compilation_clear(c);

    nrc_policy_build_result result{};
    ASSERT_TRUE(nrc_policy_build_sources(sources + 1, 1, &vocabulary, 0, &result, &diag)) << diag.message;
    EXPECT_FALSE(result.artefact_present) << "the vocabulary has no ceilings";
    ASSERT_EQ(result.diagnostic_count, 1u);
    EXPECT_STREQ(result.diagnostics[0].code, "E576");
    nrc_policy_build_result_clear(&result);
}

}  // namespace

namespace {

TEST(PolicyPrepare, CompileStopsAtTheFirstProblemOrReturnsTheModel) {
    const std::string examples = NRC_TEST_SOURCE_DIR "/../examples";
    const std::string sources = examples + "/policy", vocabulary = examples + "/vocabulary.json";
    nrc_policy_options options{sources.c_str(), vocabulary.c_str(), 0};
    nrc_policy_compilation *c = nullptr;
    nrc_diag diag{};
    ASSERT_TRUE(nrc_compile_policy(&options, &c, &diag)) << diag.message;
    const nrc_policy_result *result = nrc_policy_compilation_result(c);
    EXPECT_TRUE(result->built);
    EXPECT_EQ(result->model.rule_count, 3u);
    EXPECT_NE(nrc_policy_compilation_source(c), nullptr);
    nrc_policy_compilation_clear(c);

    nvtest::temp_dir dir;
    std::ofstream(dir / "a.nrb") << "norruby 1.4\npolicy \"x\" do\n  where { flow.app == \n";
    const std::string bad = dir / "a.nrb";
    options.sources = bad.c_str();
    c = nullptr;
    EXPECT_FALSE(nrc_compile_policy(&options, &c, &diag));
    EXPECT_EQ(c, nullptr);
    EXPECT_STREQ(diag.message, "syntax error, unexpected end of file");
    nrc_diag_clear(&diag);

    options.sources = "";
    EXPECT_FALSE(nrc_compile_policy(&options, &c, &diag));
    EXPECT_STREQ(diag.message, "missing --sources path");
    nrc_diag_clear(&diag);
}

}  // namespace
