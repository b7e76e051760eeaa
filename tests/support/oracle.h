#pragma once

/* Independent oracles (tshark, DuckDB, hyparquet, python3, flock) are checked for before a
 * test leans on them. Locally a missing one skips the test; where oracles are required (CI sets
 * NV_REQUIRE_ORACLES=1; CI=true counts too) it fails it, so a check never goes quiet there. */

#include <gtest/gtest.h>

#include <string>

namespace nvtest {

bool oracles_required();

/* Whether a program of that name is on PATH. */
bool have_program(const std::string &name);

} // namespace nvtest

#define NV_NEED_ORACLE(present, what)                                                                          \
    do {                                                                                                       \
        if (!(present)) {                                                                                      \
            if (::nvtest::oracles_required()) GTEST_FAIL() << "oracle missing where oracles are required: " << (what); \
            GTEST_SKIP() << "oracle missing: " << (what) << " (run scripts/install-deps)";                      \
        }                                                                                                      \
    } while (0)
