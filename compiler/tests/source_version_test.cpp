// The leading version directive of a source, the supported versions and their order.
#include <gtest/gtest.h>

#include <string>

#include "cli/source_version.h"

namespace {

struct Read {
    bool ok;
    std::string language, version, code, message;
};

Read read(const std::string &text) {
    nrc_policy_source_version_info info{};
    nrc_diag diag{};
    Read r{nrc_policy_source_version("s.nrb", text.data(), text.size(), &info, &diag), "", "", "", ""};
    if (r.ok) {
        r.language = info.language;
        r.version = info.version;
    } else {
        r.code = diag.code ? diag.code : "";
        r.message = diag.message ? diag.message : "";
        EXPECT_STREQ(diag.file, "s.nrb");
    }
    nrc_policy_source_version_clear(&info);
    nrc_diag_clear(&diag);
    return r;
}

TEST(SourceVersion, AcceptedDirectives) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"norruby 1.4", "norruby", "1.4"},
        {"# a comment\nnorruby 1.2\n", "norruby", "1.2"},
        {"norruby(1.3)\n", "norruby", "1.3"},
        {"norruby ( # why\n 1.4 )\n", "norruby", "1.4"},
        {"norruby 1.4 # trailing\n", "norruby", "1.4"},
        {"norruby 1.4; x = 1\n", "norruby", "1.4"},
        {"norruby 1.40\n", "norruby", "1.40"},
        {"=begin\nnotes\n=end trailing\nnorruby 1.4\n", "norruby", "1.4"},
        {"// legacy\nnvpolicy 1.0 // old\n", "nvpolicy", "1.0"},
        {"/* a */ norscript\n 2.1\n", "norscript", "2.1"},
    };
    for (const auto &[text, language, version] : cases) {
        Read r = read(text);
        EXPECT_TRUE(r.ok) << text << ": " << r.message;
        EXPECT_EQ(r.language, language);
        EXPECT_EQ(r.version, version);
    }
}

TEST(SourceVersion, RefusedDirectives) {
    const std::string version = "expected literal language version MAJOR.MINOR with signed 64-bit components";
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"", "NOT_NVPOLICY", "source does not declare a leading norruby policy version"},
        {"policy \"x\"", "NOT_NVPOLICY", "source does not declare a leading norruby policy version"},
        {"=begin\nnever closed\n", "HEADER_INVALID", "unterminated leading comment"},
        {"/* open", "HEADER_INVALID", "unterminated leading comment"},
        {"// note\nnorruby 1.4\n", "HEADER_INVALID", "legacy comments are not valid before a norruby directive"},
        {"norruby 01.4", "HEADER_INVALID", version},
        {"norruby 1", "HEADER_INVALID", version},
        {"norruby 1.", "HEADER_INVALID", version},
        {"norruby 9223372036854775808.1", "HEADER_INVALID", version},
        {"norruby\n1.4", "HEADER_INVALID", version},
        {"norruby 1.4 extra", "HEADER_INVALID", "expected end of language version directive"},
        {"norruby 1.4 // c", "HEADER_INVALID", "expected end of language version directive"},
        {"norruby (1.4", "HEADER_INVALID", "expected closing parenthesis after language version"},
        {"nvpolicy /* x", "HEADER_INVALID", "unterminated version comment"},
    };
    for (const auto &[text, code, message] : cases) {
        Read r = read(text);
        EXPECT_FALSE(r.ok) << text;
        EXPECT_EQ(r.code, code) << text;
        EXPECT_EQ(r.message, message) << text;
    }
}

TEST(SourceVersion, VersionsCompareAsDecimalMinors) {
    EXPECT_EQ(nrc::cli::compare_versions("1.40", "1.4"), 0);
    EXPECT_LT(nrc::cli::compare_versions("1.10", "1.4"), 0);
    EXPECT_GT(nrc::cli::compare_versions("1.41", "1.4"), 0);
    EXPECT_GT(nrc::cli::compare_versions("10.0", "9.9"), 0);
    EXPECT_LT(nrc::cli::compare_versions("1", "1.0"), 0);
    EXPECT_STREQ(nrc_policy_supported_source_version("1.40"), "1.4");
    EXPECT_STREQ(nrc_policy_supported_source_version("1.20"), "1.2");
    EXPECT_EQ(nrc_policy_supported_source_version("1.5"), nullptr);
    size_t count = 0;
    const char *const *list = nrc_policy_supported_source_versions(&count);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(list[2], "1.4");
}

}  // namespace
