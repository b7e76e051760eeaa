/* The crash test switch and where the handler executable is looked for. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "core/crash_report.h"
#include "support/temp_dir.h"

namespace {

TEST(CrashTestSwitch, KindAndDelay) {
    const struct {
        const char *text;
        bool valid;
        const char *kind;
        unsigned delay;
    } cases[] = {
        {"segv", true, "segv", 0},      {"segv:0", true, "segv", 0}, {"abort:2", true, "abort", 2},
        {"segvx", false, "", 0},        {"segv:2x", false, "", 0},   {"abort:", false, "", 0},
        {"segv:-1", false, "", 0},      {"SEGV:1", false, "", 0},    {"abort:99999999999", false, "", 0},
        {"crash", false, "", 0},
    };
    for (const auto &c : cases) {
        char kind[8] = "";
        unsigned delay = 77;
        EXPECT_EQ(crash_test_parse(c.text, kind, &delay), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_STREQ(kind, c.kind);
        EXPECT_EQ(delay, c.delay);
    }
}

TEST(CrashHandlerSearch, BesideThenLibexec) {
    nvtest::temp_dir dir;
    const std::string bin = dir.path() + "/bin";
    const std::string libexec = dir.path() + "/libexec/norvane";
    ASSERT_EQ(system(("mkdir -p " + bin + " " + libexec).c_str()), 0);
    char out[1024];
    EXPECT_FALSE(crash_handler_search(bin.c_str(), out));

    std::ofstream(libexec + "/crashpad_handler") << "#!/bin/sh\n";
    EXPECT_FALSE(crash_handler_search(bin.c_str(), out)); /* not executable yet */
    chmod((libexec + "/crashpad_handler").c_str(), 0755);
    ASSERT_TRUE(crash_handler_search(bin.c_str(), out));
    EXPECT_EQ(std::string(out), bin + "/../libexec/norvane/crashpad_handler");

    std::ofstream(bin + "/crashpad_handler") << "#!/bin/sh\n";
    chmod((bin + "/crashpad_handler").c_str(), 0755);
    ASSERT_TRUE(crash_handler_search(bin.c_str(), out));
    EXPECT_EQ(std::string(out), bin + "/crashpad_handler");

    const std::string deep(1020, 'd');
    EXPECT_FALSE(crash_handler_search(deep.c_str(), out));
}

} /* namespace */
