// The nrc program's entry as its callers see it: version, help, usage, dispatch and the
// commands that answer that they are not built yet.
#include <gtest/gtest.h>

#include "cli/nrc_process.h"
#include "support/temp_dir.h"

namespace {

using nrc::testcli::run_nrc;
using nrc::testcli::Stdout;

TEST(NrcEntry, VersionNamesTheLinkedMruby) {
    nvtest::temp_dir cwd;
    auto run = run_nrc({"--version"}, cwd.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "nrc 0.1.8-rc.33 (mruby 3.1.0)\n");
    EXPECT_EQ(run.err, "");
    for (Stdout mode : {Stdout::closed, Stdout::read_only}) {
        auto broken = run_nrc({"--version"}, cwd.path(), mode);
        EXPECT_EQ(broken.status, 74);
        EXPECT_EQ(broken.err, "nrc: cannot write version\n");
    }
}

TEST(NrcEntry, HelpGoesToStdoutAndUsageErrorsToStderr) {
    nvtest::temp_dir cwd;
    auto help = run_nrc({"--help"}, cwd.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: nrc --version | --help\n", 0), 0u);
    EXPECT_NE(help.out.find("\n       nrc policy compat --json\n"), std::string::npos);
    EXPECT_EQ(help.err, "");
    for (auto args : std::vector<std::vector<std::string>>{{}, {"--help", "extra"}, {"frobnicate"}, {"--version", "x"}}) {
        auto run = run_nrc(args, cwd.path());
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, help.out);
    }
    EXPECT_EQ(run_nrc({"--help"}, cwd.path(), Stdout::closed).err, "nrc: cannot write help\n");
}

TEST(NrcEntry, PolicyNeedsOneOfItsWords) {
    nvtest::temp_dir cwd;
    for (auto args : std::vector<std::vector<std::string>>{{"policy"}, {"policy", "lint"}}) {
        auto run = run_nrc(args, cwd.path());
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.err, "nrc: policy requires build, verify, migrate or compat\n");
    }
}

TEST(NrcEntry, CommandsNotBuiltYetSaySoAsInternalFailures) {
    nvtest::temp_dir cwd;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"build", "--sources", "s"}, "nrc: build is not built yet\n"},
        {{"lint", "--nvsg", "x"}, "nrc: lint is not built yet\n"},
        {{"inspect", "--json", "x"}, "nrc: inspect is not built yet\n"},
        {{"inspect", "--vocabulary", "--ir"}, "nrc: inspect is not built yet\n"},
        {{"inspect", "x", "--ir"}, "nrc: inspect is not built yet\n"},
        {{"inspect", "--ir=1", "x"}, "nrc: inspect --ir is not built yet\n"},
        {{"inspect", "-ir"}, "nrc: inspect --ir is not built yet\n"},
        {{"diff", "a", "b", "--impact"}, "nrc: diff is not built yet\n"},
        {{"geo", "build"}, "nrc: geo is not built yet\n"},
    };
    for (const auto &[args, err] : cases) {
        auto run = run_nrc(args, cwd.path());
        EXPECT_EQ(run.status, 70) << args[0];
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
