// Runs fixture sources through the test driver and compares dumps with reviewed
// golden files. Fixture paths are shown relative to the fixture folder, so expected
// texts read as the file names a user would see.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testdriver/frontend_dump.h"

inline const std::string kTestsDir = NRC_TEST_SOURCE_DIR;
inline const std::string kFixturesDir = kTestsDir + "/fixtures/";

inline std::string fixture_relative(std::string text) {
    for (size_t at; (at = text.find(kFixturesDir)) != std::string::npos;) text.erase(at, kFixturesDir.size());
    return text;
}

// Runs the named fixtures (with or without ".nrb") in one compilation.
inline nrc::testdriver::Outcome run_fixtures(const std::vector<std::string> &names,
                                             const std::vector<std::string> &fields, bool policy = false) {
    std::vector<std::string> paths;
    for (const std::string &n : names)
        paths.push_back(kFixturesDir + n + (n.size() > 4 && n.compare(n.size() - 4, 4, ".nrb") == 0 ? "" : ".nrb"));
    nrc::testdriver::Outcome o = nrc::testdriver::run_frontend(paths, fields, policy);
    o.text = fixture_relative(o.text);
    return o;
}

// The first line where a dump and its golden file differ, both shown; "" when equal.
inline std::string first_difference(const std::string &got, const std::string &want) {
    std::istringstream a(got), b(want);
    std::string la, lb;
    for (int line = 1;; ++line) {
        bool more_a = static_cast<bool>(std::getline(a, la)), more_b = static_cast<bool>(std::getline(b, lb));
        if (!more_a && !more_b) return got == want ? "" : "trailing newline";
        if (!more_a || !more_b || la != lb)
            return "line " + std::to_string(line) + ": got <" + (more_a ? la : "end") + "> want <" +
                   (more_b ? lb : "end") + ">";
    }
}

// Compares a dump with golden/<name>.json. NRC_UPDATE_GOLDEN=1 rewrites the golden
// file from the dump first; review the diff by hand before committing it.
inline void expect_golden(const std::string &name, const std::string &dump) {
    const std::string path = kTestsDir + "/golden/" + name + ".json";
    if (const char *update = std::getenv("NRC_UPDATE_GOLDEN"); update && *update == '1')
        std::ofstream(path, std::ios::binary) << dump;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << path;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(first_difference(dump, expected.str()), "") << "dump of " << name << " differs from " << path;
}
