// SHA-256 against sha256sum, and the exact JSON number reader's grammar, rounding and
// range.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "verify/abi9_digest.h"

namespace {

std::string digest_hex(const std::string &bytes) {
    uint8_t d[32];
    nvsg_abi9_sha256(bytes.data(), bytes.size(), d);
    char out[65];
    for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

std::string sha256sum(const std::string &bytes) {
    auto path = std::filesystem::temp_directory_path() / ("nrc-sha-" + std::to_string(getpid()));
    std::ofstream(path, std::ios::binary) << bytes;
    FILE *f = popen(("sha256sum " + path.string()).c_str(), "r");
    char buf[65] = {};
    size_t n = f ? std::fread(buf, 1, 64, f) : 0;
    if (f) pclose(f);
    std::filesystem::remove(path);
    return std::string(buf, n);
}

TEST(Abi9Digest, Sha256MatchesSha256sum) {
    uint8_t d[32];
    nvsg_abi9_sha256(nullptr, 0, d);
    EXPECT_EQ(digest_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    for (const std::string &bytes : {std::string("abc"), std::string("a\0b", 3), std::string(100000, 'x')})
        EXPECT_EQ(digest_hex(bytes), sha256sum(bytes));
}

TEST(Abi9Digest, JsonNumbers) {
    struct Case {
        const char *text;
        int status;
        double value;
    };
    const std::vector<Case> cases = {
        {"0", 0, 0.0},
        {"-0", 0, -0.0},
        {"0.1", 0, 0.1},
        {"9007199254740993", 0, 9007199254740992.0},
        {"2.2250738585072011e-308", 0, 2.225073858507201e-308},
        {"1e-400", 0, 0.0},
        {"1.7976931348623157e308", 0, 1.7976931348623157e308},
        {"1e309", 2, 0},
        {"-1e309", 2, 0},
        {"01", 1, 0},
        {"1.", 1, 0},
        {".5", 1, 0},
        {"+1", 1, 0},
        {"1e", 1, 0},
        {" 1", 1, 0},
        {"0x10", 1, 0},
        {"", 1, 0},
    };
    for (const Case &c : cases) {
        double v = 99;
        EXPECT_EQ(nvsg_abi9_json_number_parse(c.text, std::strlen(c.text), &v), c.status) << c.text;
        if (c.status == 0) {
            EXPECT_EQ(v, c.value) << c.text;
            EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << c.text;
        }
    }
    double v;
    EXPECT_EQ(nvsg_abi9_json_number_parse(nullptr, 0, &v), 6);
    EXPECT_EQ(nvsg_abi9_json_number_parse("1", 1, nullptr), 6);
    // A slice of a longer text reads only its own bytes.
    EXPECT_EQ(nvsg_abi9_json_number_parse("125", 2, &v), 0);
    EXPECT_EQ(v, 12.0);
}

}  // namespace
