#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_fixture.h"

namespace {

TEST(FrontendFixtures, RunThroughTheStagesBuiltSoFar) {
    struct Case {
        std::vector<std::string> files;
        int status;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"version_1_4.nrb", "no_version.nrb", "version_1_2.nrb"},
         0,
         "{\n  \"languages\": {\"version_1_4.nrb\": \"1.4\", \"version_1_2.nrb\": \"1.2\"},\n"
         "  \"declarations\": []\n}\n"},
        {{"version_text.nrb"}, 1, "version_text.nrb:2:1: error[E_VERSION]: expected norruby 1.2, 1.3 or 1.4\n"},
        {{"unclosed.nrb"}, 1, "unclosed.nrb:5:4: error[E_PARSE]: syntax error, unexpected local variable or method, expecting ']'\n"},
        {{"reads_time.nrb"}, 1, "reads_time.nrb:2:1: error[E_RUBY]: uninitialized constant Time\n"},
        {{"reads_file.nrb"}, 1, "reads_file.nrb:2:1: error[E_RUBY]: uninitialized constant File\n"},
        {{"sleeps.nrb"}, 1, "sleeps.nrb:2:1: error[E_RUBY]: undefined method 'sleep'\n"},
        {{"helpers.nrb", "uses_helpers.nrb"}, 1, "helpers.nrb:2:1: error[E_RUBY]: bad value 3\n"},
        {{"version_1_4.nrb", "missing.nrb"}, 1, "missing.nrb:1:1: error[E_INPUT_IO]: cannot read source file\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.files.back());
        nrc::testdriver::Outcome o = run_fixtures(c.files, {"inspection.sni"});
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.text, c.expected);
    }
}

}  // namespace
