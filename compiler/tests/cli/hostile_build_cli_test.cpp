// Sources written to break the compiler, through the real nrc policy build with the
// interpreter's default bounds: each ends as a located diagnostic in a checked JSON
// answer with exit 1 and nothing on stderr, never as a crash, a hang or the OOM killer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include "cli/nrc_process.h"
#include "support/temp_dir.h"

namespace {

using nrc::testcli::answer_problem;
using nrc::testcli::kExamples;
using nrc::testcli::kTests;
using nrc::testcli::read_file;
using nrc::testcli::run_nrc;
using nrc::testcli::write_file;

struct Outcome {
    nrc::testcli::Run run;
    std::string problem;
};

Outcome build(const std::string &source) {
    nvtest::temp_dir cwd;
    mkdir((cwd / "src").c_str(), 0755);
    write_file(cwd / "src/a.nrb", source);
    Outcome o;
    o.run = run_nrc({"policy", "build", "--sources", "src", "--vocabulary", kExamples + "/vocabulary.json", "-o",
                     "o.nvpc", "--now", "0", "--json"},
                    cwd.path());
    o.problem = answer_problem("build", o.run);
    return o;
}

std::string fixture(const std::string &name) { return read_file(kTests + "/fixtures/hostile/" + name + ".nrb"); }

std::string diagnostic(int line, const std::string &message) {
    return "\"diagnostics\":[{\"severity\":\"error\",\"code\":\"E579\",\"file\":\"src/a.nrb\",\"line\":" +
           std::to_string(line) + ",\"column\":1,\"message\":\"" + message + "\"}]";
}

TEST(HostileBuildCli, MemoryStackAndCodeGenerationFailuresAreLocatedDiagnostics) {
    const std::string memory = "evaluation exceeded its memory budget of 1073741824 bytes";
    const std::string stack = "nesting too deep: evaluation exceeded its stack budget";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {fixture("doubling_string"), diagnostic(4, memory)},
        {fixture("huge_product"), diagnostic(4, memory)},
        {fixture("huge_array"), diagnostic(3, memory)},
        {fixture("recursive_method"), diagnostic(4, stack)},
        {fixture("deep_join"), diagnostic(5, stack)},
        {"norruby 1.4\nretry\n", diagnostic(2, "unexpected retry")},
        {"norruby 1.4\nbreak\n", diagnostic(2, "unexpected break")},
        {fixture("forged_diagnostic"), "\"line\":3,\"column\":1,\"message\":\"boom\\\\n/etc/passwd:1:1:"},
    };
    for (const auto &[source, expected] : cases) {
        Outcome o = build(source);
        EXPECT_EQ(o.run.status, 1) << source;
        EXPECT_EQ(o.run.err, "") << source;
        EXPECT_EQ(o.problem, "") << source;
        EXPECT_NE(o.run.out.find(expected), std::string::npos) << source << "\n" << o.run.out;
    }
}

// Each endless source runs out its 30 s of evaluation; they run side by side.
TEST(HostileBuildCli, EndlessSourcesAreStoppedAfterTheirEvaluationTime) {
    const std::string time = "evaluation exceeded its time budget of 30000 ms";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {fixture("endless_loop"), diagnostic(3, time)},
        {"norruby 1.4\nbegin\n  loop { }\nrescue Exception\n  retry\nend\n", diagnostic(3, time)},
    };
    std::vector<std::future<Outcome>> runs;
    for (const auto &c : cases) runs.push_back(std::async(std::launch::async, build, c.first));
    for (size_t i = 0; i < cases.size(); ++i) {
        Outcome o = runs[i].get();
        EXPECT_EQ(o.run.status, 1) << cases[i].first;
        EXPECT_EQ(o.run.err, "");
        EXPECT_EQ(o.problem, "");
        EXPECT_NE(o.run.out.find(cases[i].second), std::string::npos) << o.run.out;
    }
}

}  // namespace
