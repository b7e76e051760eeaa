/* The live JSON writers: exact texts, room checked before any byte is written, and a buffer left
 * as it was whenever a write fails. */
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "api/api_json.h"
#include "api/live/live_render.h"

namespace {

struct Buffer {
    std::vector<char> storage;
    nv_api_live_writer w{};
    explicit Buffer(size_t capacity, const std::string &already = "") : storage(capacity + 1, '#')
    {
        w.bytes = storage.data();
        w.capacity = capacity;
        memcpy(w.bytes, already.data(), already.size());
        w.length = already.size();
    }
    std::string text() const { return std::string(w.bytes, w.length); }
    bool untouched_past_length() const
    {
        for (size_t i = w.length; i < storage.size(); ++i)
            if (storage[i] != '#') return false;
        return true;
    }
};

nv_api_live_cell count_cell(uint8_t column, uint64_t n) { return {column, NV_API_LIVE_CELL_COUNT, n, 0}; }
nv_api_live_cell value_cell(uint8_t column, double v) { return {column, NV_API_LIVE_CELL_VALUE, 0, v}; }

/* key must outlive the row: a literal or a string of the test. */
nv_api_live_row make_row(std::string_view key, std::vector<nv_api_live_cell> cells)
{
    nv_api_live_row row{};
    row.key = reinterpret_cast<const uint8_t *>(key.data());
    row.key_length = uint16_t(key.size());
    row.cell_count = uint8_t(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) row.cells[i] = cells[i];
    return row;
}

TEST(LiveRender, Strings)
{
    EXPECT_EQ(nv_api_live_json_escaped_length("a\"b\n\x01", 5), 12u);

    Buffer b(64);
    ASSERT_EQ(nv_api_live_json_string(&b.w, "\xC3\xA9", 2), 0);
    EXPECT_EQ(b.text(), "\"\xC3\xA9\"");
    EXPECT_EQ(nv_api_live_json_string(&b.w, "\xC3", 1), EILSEQ);
    EXPECT_EQ(b.text(), "\"\xC3\xA9\"");
    EXPECT_EQ(nv_api_live_json_string(&b.w, "a\0b", 3), EILSEQ);
    b.w.length = 0;
    ASSERT_EQ(nv_api_live_json_string(&b.w, "q\"\\\b\t\n\f\r\x1f\x7f", 10), 0);
    EXPECT_EQ(b.text(), R"("q\"\\\b\t\n\f\r\u001f)" "\x7f\"");

    Buffer tight(11 + 3, "abc");
    EXPECT_EQ(nv_api_live_json_string(&tight.w, "0123456789", 10), ENOSPC) << "12 bytes needed, 11 free";
    EXPECT_EQ(tight.text(), "abc");
    EXPECT_TRUE(tight.untouched_past_length());

    nv_api_live_writer null_buffer{nullptr, 4, 0};
    EXPECT_EQ(nv_api_live_json_string(&null_buffer, "a", 1), EINVAL);
    nv_api_live_writer empty{nullptr, 0, 0};
    EXPECT_EQ(nv_api_live_json_string(&empty, "", 0), ENOSPC);
    EXPECT_EQ(nv_api_live_json_string(&b.w, nullptr, 1), EINVAL);
    EXPECT_TRUE(nv_api_live_json_utf8(nullptr, 0));
    EXPECT_FALSE(nv_api_live_json_utf8(nullptr, 1));
    EXPECT_FALSE(nv_api_live_json_utf8("\xF4\x90\x80\x80", 4)) << "above U+10FFFF";
    EXPECT_TRUE(nv_api_live_json_utf8("\xF0\x9F\x98\x80", 4));
}

TEST(LiveRender, EscapePartStopsBeforeACharacterThatDoesNotFit)
{
    size_t consumed = 9;
    Buffer five(5);
    ASSERT_EQ(nv_api_live_json_escape_part(&five.w, "\x01", 1, &consumed), 0);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(five.w.length, 0u);
    Buffer six(6);
    ASSERT_EQ(nv_api_live_json_escape_part(&six.w, "\x01", 1, &consumed), 0);
    EXPECT_EQ(consumed, 1u);
    EXPECT_EQ(six.text(), "\\u0001");

    /* Written in pieces, a long text comes out as it would in one. */
    std::string text;
    for (int i = 0; i < 1000; ++i) text += char(i % 128 ? i % 128 : 'z');
    std::string whole;
    {
        Buffer all(8000);
        ASSERT_EQ(nv_api_live_json_escape_part(&all.w, text.data(), text.size(), &consumed), 0);
        EXPECT_EQ(consumed, text.size());
        whole = all.text();
    }
    std::string pieces;
    size_t at = 0;
    while (at < text.size()) {
        Buffer piece(7);
        ASSERT_EQ(nv_api_live_json_escape_part(&piece.w, text.data() + at, text.size() - at, &consumed), 0);
        ASSERT_GT(consumed, 0u);
        at += consumed;
        pieces += piece.text();
    }
    EXPECT_EQ(pieces, whole);
}

TEST(LiveRender, Numbers)
{
    char text[NV_API_LIVE_NUMBER_BYTES];
    struct {
        double value;
        const char *expected;
    } const cases[] = {{0.1, "0.1"},          {1.0 / 3, "0.33333333333333331"}, {1e300, "1e+300"}, {0, "0"},
                       {-2.5, "-2.5"},        {123456789012345678.0, "1.2345678901234568e+17"},
                       {DBL_MIN, "2.2250738585072014e-308"}, {-DBL_MAX, "-1.7976931348623157e+308"}};
    for (const auto &c : cases) {
        ASSERT_TRUE(nv_api_live_json_number(text, c.value)) << c.expected;
        EXPECT_STREQ(text, c.expected);
        EXPECT_EQ(strtod(text, nullptr), c.value);
    }
    EXPECT_FALSE(nv_api_live_json_number(text, NAN));
    EXPECT_FALSE(nv_api_live_json_number(text, -INFINITY));
}

TEST(LiveRender, Rows)
{
    Buffer b(1024);
    nv_api_live_row empty = make_row("k", {});
    ASSERT_EQ(nv_api_live_json_row(&b.w, &empty), 0);
    EXPECT_EQ(b.text(), R"({"key":"k","cells":[]})");

    b.w.length = 0;
    nv_api_live_row row = make_row("mail\n", {count_cell(NV_API_LIVE_COLUMN_TOTAL_BYTES, 18446744073709551615ull),
                                              value_cell(NV_API_LIVE_COLUMN_THROUGHPUT, 0.1),
                                              {NV_API_LIVE_COLUMN_UPLOAD_BYTES, NV_API_LIVE_CELL_EMPTY, 0, 0}});
    ASSERT_EQ(nv_api_live_json_row(&b.w, &row), 0);
    EXPECT_EQ(b.text(), R"({"key":"mail\n","cells":[{"column":"total_bytes","count":"18446744073709551615"},)"
                        R"({"column":"throughput","value":0.1},{"column":"upload_bytes"}]})");

    struct {
        const char *what;
        nv_api_live_row row;
        int rc;
    } const refused[] = {
        {"value cell on total_bytes second",
         make_row("k", {count_cell(NV_API_LIVE_COLUMN_TOTAL_BYTES, 1), value_cell(NV_API_LIVE_COLUMN_TOTAL_BYTES, 1)}),
         EINVAL},
        {"count cell on throughput", make_row("k", {count_cell(NV_API_LIVE_COLUMN_THROUGHPUT, 1)}), EINVAL},
        {"NaN value", make_row("k", {value_cell(NV_API_LIVE_COLUMN_THROUGHPUT, NAN)}), EINVAL},
        {"column 32", make_row("k", {count_cell(32, 1)}), EINVAL},
        {"kind 3", make_row("k", {{NV_API_LIVE_COLUMN_TOTAL_BYTES, 3, 0, 0}}), EINVAL},
        {"surrogate key", make_row("\xED\xA0\x80", {}), EILSEQ},
        {"overlong key", make_row("\xC0\x80", {}), EILSEQ},
    };
    for (const auto &c : refused) {
        Buffer r(1024, "[");
        EXPECT_EQ(nv_api_live_json_row(&r.w, &c.row), c.rc) << c.what;
        EXPECT_EQ(r.text(), "[") << c.what;
    }
    nv_api_live_row keyless = make_row("", {});
    keyless.key = nullptr;
    keyless.key_length = 3;
    EXPECT_EQ(nv_api_live_json_row(&b.w, &keyless), EINVAL);
    nv_api_live_row wide = make_row("k", {});
    wide.cell_count = 32;
    EXPECT_EQ(nv_api_live_json_row(&b.w, &wide), EINVAL);

    /* Room runs out at every possible place: nothing is left behind. */
    size_t need = 0;
    {
        Buffer probe(1024);
        ASSERT_EQ(nv_api_live_json_row(&probe.w, &row), 0);
        need = probe.w.length;
    }
    for (size_t capacity = 0; capacity < need; ++capacity) {
        Buffer r(capacity);
        ASSERT_EQ(nv_api_live_json_row(&r.w, &row), ENOSPC) << capacity;
        ASSERT_EQ(r.w.length, 0u);
        ASSERT_EQ(r.storage[capacity], '#') << "written past the capacity";
    }
}

TEST(LiveRender, TheChunkSizeBoundHoldsForTheWidestRow)
{
    /* Every key byte escaped to 6 characters, every column with the longest number. */
    std::string key(NV_API_LIVE_KEY_MAX, '\x01');
    std::vector<nv_api_live_cell> cells;
    for (uint8_t c = 1; c <= NV_API_LIVE_COLUMN_MAX; ++c)
        cells.push_back(nv_api_live_column_is_count(c) ? count_cell(c, UINT64_MAX) : value_cell(c, -2.2250738585072014e-308));
    nv_api_live_row row = make_row(key, cells);
    const size_t bound = 64 + 6 * key.size() + 96 * cells.size();
    Buffer b(bound);
    ASSERT_EQ(nv_api_live_json_row(&b.w, &row), 0);
    EXPECT_LE(b.w.length, bound);
    cJSON *doc = nullptr;
    EXPECT_EQ(nv_api_json_decode(b.w.bytes, b.w.length, &doc), NV_API_JSON_OK);
    cJSON_Delete(doc);
}

TEST(LiveRender, Summaries)
{
    nv_api_live_summary quiet{};
    quiet.active_connections = 7;
    Buffer b(256);
    ASSERT_EQ(nv_api_live_json_summary(&b.w, &quiet), 0);
    EXPECT_EQ(b.text(), R"({"active_connections":"7"})");
    nv_api_live_summary busy{1, 2, 3, 4, 5, 6, true};
    b.w.length = 0;
    ASSERT_EQ(nv_api_live_json_summary(&b.w, &busy), 0);
    EXPECT_EQ(b.text(), R"({"download_bytes":"1","upload_bytes":"2","download_packets":"3","upload_packets":"4",)"
                        R"("active_connections":"5","new_connections":"6"})");
    Buffer tight(b.w.length - 1, "");
    EXPECT_EQ(nv_api_live_json_summary(&tight.w, &busy), ENOSPC);
    EXPECT_EQ(tight.w.length, 0u);
}

TEST(LiveRender, DetailHeadOpensTheFlowString)
{
    Buffer b(512);
    ASSERT_EQ(nv_api_live_json_detail_head(&b.w, "req-1", "0123456789abcdef0123456789abcdef", 3, 4, 5), 0);
    EXPECT_EQ(b.text(), R"({"request_id":"req-1","engine_instance":"0123456789abcdef0123456789abcdef","data":)"
                        R"({"session_id":"3","instance_id":"4","generation":"5","clock_domain":"unix_ms","flow_json":")");
    const std::string flow = "{\"id\":1,\"note\":\"a\\\"b\"}";
    size_t consumed = 0;
    ASSERT_EQ(nv_api_live_json_escape_part(&b.w, flow.data(), flow.size(), &consumed), 0);
    ASSERT_EQ(consumed, flow.size());
    memcpy(b.w.bytes + b.w.length, "\"}}", 3);
    b.w.length += 3;
    cJSON *doc = nullptr;
    ASSERT_EQ(nv_api_json_decode(b.w.bytes, b.w.length, &doc), NV_API_JSON_OK) << b.text();
    const cJSON *data = cJSON_GetObjectItemCaseSensitive(doc, "data");
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(data, "flow_json")->valuestring, flow.c_str());
    cJSON_Delete(doc);

    Buffer r(512, "x");
    EXPECT_EQ(nv_api_live_json_detail_head(&r.w, nullptr, "e", 1, 1, 1), EINVAL);
    EXPECT_EQ(nv_api_live_json_detail_head(&r.w, "\xC3", "e", 1, 1, 1), EILSEQ);
    Buffer small(40, "x");
    EXPECT_EQ(nv_api_live_json_detail_head(&small.w, "req", "e", 1, 1, 1), ENOSPC);
    EXPECT_EQ(small.text(), "x");
}

TEST(LiveRender, FlowPage)
{
    uint8_t items[32] = {};
    items[0] = 9;
    items[8] = 90;
    items[16] = 12;
    items[24] = 120;
    nv_api_live_flow_page page{};
    page.session_id = 7;
    page.item_count = 2;
    page.items = items;
    page.total_matches = 40;
    page.skipped_busy = 1;
    cJSON *json = nv_api_live_json_flow_page(&page, 3);
    ASSERT_NE(json, nullptr);
    char *text = cJSON_PrintUnformatted(json);
    EXPECT_STREQ(text, R"({"generation":"3","session_id":"7","flows":[{"instance_id":"9","flow_id":90},)"
                       R"({"instance_id":"12","flow_id":120}],"next_after_instance_id":null,"total_matches":40,)"
                       R"("skipped_busy":1,"gap":false})");
    free(text);
    cJSON_Delete(json);

    page.more = true;
    page.gap = true;
    page.next_after_instance_id = 12;
    json = nv_api_live_json_flow_page(&page, 3);
    ASSERT_NE(json, nullptr);
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(json, "next_after_instance_id")->valuestring, "12");
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(json, "gap")));
    cJSON_Delete(json);
}

} // namespace
