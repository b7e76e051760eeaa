// The JSON text writer: string escaping, number tokens, both layouts, depth and the
// failure discipline.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontend/ir_arena.h"
#include "jsonout/json_tree.h"
#include "jsonout/json_writer.h"

namespace {

struct Capture {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    ~Capture() {
        if (stream) fclose(stream);
        free(buffer);
    }
    std::string text() {
        fflush(stream);
        return std::string(buffer, size);
    }
};

std::string escaped(const std::string &bytes) {
    Capture c;
    nrc_json_writer w{c.stream, nullptr, false, nullptr, false, false};
    nrc_json_string_n(&w, bytes.data(), bytes.size());
    return c.text();
}

TEST(JsonWriter, EscapesStringsByteByByte) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string("\x41\x0a\x22\x3c\x26\x3e\x7f"), "\"A\\n\\\"\\u003c\\u0026\\u003e\x7f\""},
        {"\x08\x09\x0b\x0c\x0d\\", "\"\\b\\t\\u000b\\f\\r\\\\\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"\xc3\xa9", "\"\xc3\xa9\""},
        {"\xc3", "\"\\ufffd\""},
        {"\xc0\x80", "\"\\ufffd\\ufffd\""},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"\xf5\x80\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"\xe2\x80\xa8|\xe2\x80\xa9", "\"\\u2028|\\u2029\""},
        {"\xe2\x80\xa7", "\"\xe2\x80\xa7\""},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(escaped(in), out);
}

TEST(JsonWriter, PrintsTreesCompactAndIndented) {
    nrc_ir arena{};
    nrc::json::Tree t(&arena);
    nrc_json_node *root = t.object();
    nrc_json_node *a = t.add_array(root, "a");
    t.add_unsigned(a, nullptr, 1);
    t.add_unsigned(a, nullptr, 2);
    t.add_string(root, "b", "x");
    t.add_object(root, "c");
    ASSERT_FALSE(t.failed());
    Capture compact, pretty;
    nrc_diag diag{};
    ASSERT_TRUE(nrc_inspect_json_write(compact.stream, root, 0, &diag));
    ASSERT_TRUE(nrc_inspect_json_write(pretty.stream, root, 1, &diag));
    EXPECT_EQ(compact.text(), "{\"a\":[1,2],\"b\":\"x\",\"c\":{}}");
    EXPECT_EQ(pretty.text(), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": \"x\",\n  \"c\": {}\n}");
    nrc_ir_clear(&arena);
}

TEST(JsonWriter, NumberTokensMustReadBackAsThemselves) {
    for (const char *good : {"-1.5E+3", "0", "1e-7", "123456789012345678901234567890"}) {
        nrc_json_node n{};
        n.kind = NRC_JSON_NUMBER;
        n.value = good;
        n.value_length = strlen(good);
        Capture c;
        nrc_diag diag{};
        EXPECT_TRUE(nrc_inspect_json_write(c.stream, &n, 0, &diag)) << good;
        EXPECT_EQ(c.text(), good);
    }
    for (const char *bad : {" 1", "01", "+1", "1.", "", "1 "}) {
        nrc_json_node n{};
        n.kind = NRC_JSON_NUMBER;
        n.value = bad;
        n.value_length = strlen(bad);
        Capture c;
        nrc_diag diag{};
        EXPECT_FALSE(nrc_inspect_json_write(c.stream, &n, 0, &diag)) << bad;
        EXPECT_STREQ(diag.message, "invalid JSON number token");
        EXPECT_STREQ(diag.code, "E_INTERNAL");
        EXPECT_STREQ(diag.file, "<inspect-ir>");
        nrc_diag_clear(&diag);
    }
}

TEST(JsonWriter, DepthTenThousandPrintsOneMoreFails) {
    for (int depth : {10000, 10001}) {
        std::vector<nrc_json_node> nodes(depth);
        for (int i = 0; i < depth; ++i) {
            nodes[i].kind = NRC_JSON_ARRAY;
            if (i + 1 < depth) {
                nodes[i].first_child = &nodes[i + 1];
                nodes[i].child_count = 1;
            }
        }
        Capture c;
        nrc_diag diag{};
        bool ok = nrc_inspect_json_write(c.stream, &nodes[0], 0, &diag);
        if (depth == 10000) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(c.text(), std::string(10000, '[') + std::string(10000, ']'));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_STREQ(diag.message, "JSON exceeds maximum depth");
        }
        nrc_diag_clear(&diag);
    }
}

TEST(JsonWriter, BrokenTreesAndPresetFailuresWriteNothingMore) {
    nrc_json_node child{};
    child.kind = NRC_JSON_NULL;
    nrc_json_node root{};
    root.kind = NRC_JSON_ARRAY;
    root.first_child = &child;
    root.child_count = 2;
    Capture c;
    nrc_diag diag{};
    EXPECT_FALSE(nrc_inspect_json_write(c.stream, &root, 0, &diag));
    EXPECT_STREQ(diag.message, "JSON child count mismatch");
    EXPECT_EQ(c.text(), "");
    EXPECT_FALSE(nrc_inspect_json_write(c.stream, &child, 0, &diag)) << "a held failure writes nothing";
    EXPECT_EQ(c.text(), "");
    nrc_diag_clear(&diag);

    child.next = &child;
    root.child_count = 1;
    EXPECT_FALSE(nrc_inspect_json_write(c.stream, &root, 0, &diag));
    EXPECT_STREQ(diag.message, "cyclic JSON child list");
    nrc_diag_clear(&diag);

    nrc_json_node self{};
    self.kind = NRC_JSON_ARRAY;
    self.first_child = &self;
    self.child_count = 1;
    EXPECT_FALSE(nrc_inspect_json_write(c.stream, &self, 0, &diag));
    EXPECT_STREQ(diag.message, "cyclic JSON value");
    nrc_diag_clear(&diag);

    nrc_json_node loop_parent{};
    nrc_json_node loop_child{};
    loop_parent.kind = loop_child.kind = NRC_JSON_ARRAY;
    loop_parent.first_child = &loop_child;
    loop_parent.child_count = 1;
    loop_child.first_child = &loop_parent;
    loop_child.child_count = 1;
    EXPECT_FALSE(nrc_inspect_json_write(c.stream, &loop_parent, 0, &diag));
    EXPECT_STREQ(diag.message, "cyclic JSON value");
    nrc_diag_clear(&diag);
}

TEST(JsonWriter, ListPrimitivesFollowTheirEmptyRules) {
    Capture c;
    nrc_json_writer w{c.stream, nullptr, false, nullptr, false, false};
    EXPECT_FALSE(nrc_json_array(&w, nullptr, 0, false));
    if (nrc_json_array(&w, nullptr, 0, true)) nrc_json_raw(&w, "]");
    const char *items[] = {"a", nullptr};
    nrc_json_strings(&w, 2, items, false);
    const int64_t numbers[] = {-1, 9223372036854775807};
    nrc_json_ints(&w, 2, numbers, false);
    nrc_json_unsigned_integer(&w, 18446744073709551615ull);
    EXPECT_EQ(c.text(), "null[][\"a\",\"\"][-1,9223372036854775807]18446744073709551615");
    nrc_diag diag{};
    w.diag = &diag;
    nrc_json_array(&w, nullptr, 3, true);
    EXPECT_TRUE(w.failed);
    EXPECT_STREQ(diag.message, "missing manifest array items");
    nrc_diag_clear(&diag);
}

}  // namespace
