#include <gtest/gtest.h>

#include "frontend/text_helpers.h"

namespace {

TEST(SelectorGlob, Matching) {
    struct Case {
        const char *pattern, *name;
        int match;
    };
    const Case cases[] = {
        {"*", "abc", 1},
        {"*", "a/b", 0},
        {"*", "", 1},
        {"a*", "a", 1},
        {"*.com", "x.com", 1},
        {"*.com", "x.org", 0},
        {"*.com", ".com", 1},
        {"*.com", "a.com.com", 1},   // the last chunk must use up the name
        {"[a-c]x", "bx", 1},
        {"[^a-c]x", "bx", 0},
        {"[^a-c]x", "dx", 1},
        {"[abc]", "c", 1},
        {"[\\]]", "]", 1},
        {"[\\-]", "-", 1},
        {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", 1},   // classes match decoded characters
        {"a\\*", "a*", 1},
        {"a\\*", "ab", 0},
        {"a?c", "abc", 1},
        {"a?c", "a/c", 0},
        {"a?c", "a\xC3\xA9" "c", 1},  // '?' is one character, not one byte
        {"a?c", "a\xFF" "c", 1},      // an invalid byte counts as one character
        {"", "", 1},
        {"", "a", 0},
        {"a*/b", "axx/b", 1},
        {"a*/b", "a/x/b", 0},
        {"*/*", "dir/file", 1},
        {"a*b*c", "axxbyyc", 1},
        {"a*b*c", "axxbyy", 0},
        {"abc", "ab", 0},
        {"ab", "abc", 0},
        {"**", "abc", 1},
        {"*c", "abcbc", 1},
        {nullptr, nullptr, 1},
        {nullptr, "a", 0},
        {"*", nullptr, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(nrc_semantics_selector_matches(c.pattern, c.name), c.match)
            << (c.pattern ? c.pattern : "(null)") << " ~ " << (c.name ? c.name : "(null)");
    }
}

// A malformed pattern never matches, even where the part before the fault would.
TEST(SelectorGlob, MalformedPatternsMatchNothing) {
    struct Case {
        const char *pattern, *name;
    };
    const Case cases[] = {
        {"[", "["},        {"[", ""},          {"[]", "]"},        {"[]", ""},
        {"[a", "a"},       {"[a-", "a"},       {"[a-]", "a"},      {"[-a]", "-"},
        {"[\\", "a"},      {"a\\", "a\\"},     {"a\\", "a"},       {"[^]", "a"},
        {"[\xFF]", "\xFF"}, {"*[", "x"},       {"ab[", "ab"},      {"a*b[", "ab"},
        // The name runs out before the faulty class: still refused, not "no match yet".
        {"abc[", "ab"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nrc_semantics_selector_matches(c.pattern, c.name), 0) << c.pattern << " ~ " << c.name;
}

}  // namespace
