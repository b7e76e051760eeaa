/* The escape decoder on its own: the store decodes only checked strings, but member names
 * reach it unchecked, so short and broken escapes must fail without reading past the end. */
#include <gtest/gtest.h>

#include <string>

#include "base/json_scan.h"

namespace {

TEST(JsonScan, DecodeEscape) {
    struct {
        std::string text;
        bool ok;
        uint32_t cp;
        size_t span;
    } cases[] = {
        {"\\n", true, '\n', 2},
        {"\\/x", true, '/', 2},
        {"\\u00e9z", true, 0xE9, 6},
        {"\\ud83d\\ude00", true, 0x1F600, 12},
        {"\\", false, 0, 0}, /* backslash at the end */
        {"\\q", false, 0, 0},
        {"\\u00e", false, 0, 0}, /* three digits left */
        {"\\u00g0", false, 0, 0},
        {"\\udc00", false, 0, 0}, /* lone low surrogate */
        {"\\ud83d\\u0041", false, 0, 0}, /* high surrogate before a non-surrogate */
        {"\\ud83d\\ude0", false, 0, 0}, /* pair cut short */
    };
    for (const auto &c : cases) {
        const auto *p = reinterpret_cast<const unsigned char *>(c.text.data());
        uint32_t cp = 0;
        size_t span = 0;
        ASSERT_EQ(json_decode_escape(p, p + c.text.size(), &cp, &span), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(cp, c.cp) << c.text;
        EXPECT_EQ(span, c.span) << c.text;
    }
}

} /* namespace */
