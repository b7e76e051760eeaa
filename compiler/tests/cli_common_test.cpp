// The conventions every nrc command shares: boolean flag values, flag names, diagnostic
// printing with its exit status, and policy diagnostic lists.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/cli.h"
#include "cli/policy_compile.h"
#include "support/temp_dir.h"

namespace {

// Standard error of the calls in `body`, captured through a file.
template <typename F>
std::string stderr_of(F body) {
    nvtest::temp_dir dir;
    const std::string path = dir / "err";
    fflush(stderr);
    int saved = dup(2);
    FILE *f = fopen(path.c_str(), "w");
    dup2(fileno(f), 2);
    body();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    fclose(f);
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CliCommon, BooleanValuesAreExact) {
    for (const char *yes : {"1", "t", "T", "TRUE", "true", "True"}) {
        bool v = false;
        EXPECT_TRUE(nrc::cli::boolean(yes, &v) && v) << yes;
    }
    for (const char *no : {"0", "f", "F", "FALSE", "false", "False"}) {
        bool v = true;
        EXPECT_TRUE(nrc::cli::boolean(no, &v) && !v) << no;
    }
    for (const char *bad : {"yes", "tRUE", "", "TRUE "}) {
        bool v = true;
        EXPECT_FALSE(nrc::cli::boolean(bad, &v)) << bad;
        EXPECT_TRUE(v) << "left unchanged";
    }
    EXPECT_TRUE(nrc::cli::flag("sources=x", 7, "sources"));
    EXPECT_FALSE(nrc::cli::flag("source", 6, "sources"));
}

TEST(CliCommon, DiagnosticsPrintOneLineAndMapToStatuses) {
    struct Case {
        const char *code;
        const char *message;
        int status;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"E_INCOMPLETE", "not judged", 2, "f.nrb:3:4: error[E_INCOMPLETE]: not judged\n"},
        {nullptr, "plain", 1, "f.nrb:3:4: error[E_INPUT]: plain\n"},
        {"E_IO", "disk", 74, "f.nrb:3:4: error[E_IO]: disk\n"},
        {"E_INPUT_IO", "gone", 66, "f.nrb:3:4: error[E_INPUT_IO]: gone\n"},
        {"E_INTERNAL", "bug", 70, "f.nrb:3:4: error[E_INTERNAL]: bug\n"},
        {"E579", "source", 1, "f.nrb:3:4: error[E579]: source\n"},
    };
    for (const Case &c : cases) {
        nrc_diag slot{};
        nrc_diag_set(&slot, "f.nrb", 3, 4, c.code, c.message);
        int status = -1;
        EXPECT_EQ(stderr_of([&] { status = nrc::cli::diagnostic(&slot); }), c.line);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(slot.message, nullptr) << "cleared";
    }
    nrc_diag empty{};
    empty.code = "E579";
    int status = -1;
    EXPECT_EQ(stderr_of([&] { status = nrc::cli::diagnostic(&empty); }),
              "<input>:0:0: error[E_INTERNAL]: out of memory\n");
    EXPECT_EQ(status, 70);
}

TEST(CliCommon, PolicyDiagnosticListsPrintEveryEntry) {
    const char message[] = "with\0nul";
    const nrc_policy_diagnostic list[] = {
        {0, "E579", "a.nrb", 2, 5, "bad", 3},
        {1, "W001", nullptr, 0, 0, message, sizeof message - 1},
    };
    bool ok = false;
    const char expected[] = "a.nrb:2:5: error[E579]: bad\n<input>:0:0: warning[W001]: with\0nul\n";
    EXPECT_EQ(stderr_of([&] { ok = nrc::cli::policy_diagnostics(list, 2); }),
              std::string(expected, sizeof expected - 1));
    EXPECT_TRUE(ok);
}

}  // namespace
