#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "history/history_file_reader.h"
#include "history_test_support.h"

namespace {

using htest::flow_row;

constexpr uint64_t kDay = 1709251200000ull; /* 2024-03-01T00:00:00Z */
constexpr uint64_t T0 = kDay + 9 * 3600000ull;

flow_row rec(uint64_t ts, uint32_t id, const char *type = "UPDATE") {
    flow_row r;
    r.log_ts = ts;
    r.flow_id = id;
    r.flow_start = T0 - 1000;
    r.type = type;
    return r;
}

struct page {
    std::string error_code, message;
    std::vector<std::string> rows; /* "<log_ts>/<flow_id>/<type>" */
    std::string next; /* empty when null */
    std::string first_row_json;
};

page flows(htest::store &s, nv_history_query q, const uint8_t *cancel = nullptr) {
    htest::answer a(nv_history_flows(&s.settings, &q, cancel));
    page p;
    p.error_code = a.error_code;
    p.message = a.message;
    if (!a.json) return p;
    const cJSON *f;
    cJSON_ArrayForEach(f, a.get("flows")) {
        p.rows.push_back(std::to_string(uint64_t(htest::counter(f, "log_ts"))) + "/" +
                         cJSON_GetStringValue(cJSON_GetObjectItem(f, "flow_id")) + "/" +
                         cJSON_GetStringValue(cJSON_GetObjectItem(f, "type")));
        if (p.first_row_json.empty()) {
            char *t = cJSON_PrintUnformatted(f);
            p.first_row_json = t;
            cJSON_free(t);
        }
    }
    const cJSON *n = a.get("next_cursor");
    if (cJSON_IsString(n)) p.next = cJSON_GetStringValue(n);
    return p;
}

TEST(HistoryFlows, NewestFirstWithEndBeforeUpdateAndLatest) {
    htest::store s;
    s.write({rec(T0 + 10, 7, "NEW"), rec(T0 + 20, 7, "UPDATE"), rec(T0 + 20, 7, "END"), rec(T0 + 15, 9, "NEW")}, "a");
    auto q = htest::query(T0, T0 + 100);
    page all = flows(s, q);
    ASSERT_EQ(all.error_code, "") << all.message;
    const std::vector<std::string> want = {
        std::to_string(T0 + 20) + "/00000007/END", std::to_string(T0 + 20) + "/00000007/UPDATE",
        std::to_string(T0 + 15) + "/00000009/NEW", std::to_string(T0 + 10) + "/00000007/NEW"};
    EXPECT_EQ(all.rows, want);
    EXPECT_EQ(all.next, "");
    q.latest = true;
    page latest = flows(s, q);
    EXPECT_EQ(latest.rows, (std::vector<std::string>{want[0], want[2]}));
}

TEST(HistoryFlows, PagingVisitsEveryRecordOnce) {
    htest::store s;
    s.write({rec(T0 + 1, 1), rec(T0 + 2, 2), rec(T0 + 3, 3)}, "a");
    s.write({rec(T0 + 4, 4), rec(T0 + 5, 5)}, "b");
    for (bool latest : {false, true}) {
        auto q = htest::query(T0, T0 + 100, 2);
        q.latest = latest;
        std::vector<std::string> seen;
        std::vector<size_t> sizes;
        for (int i = 0; i < 5; ++i) {
            page p = flows(s, q);
            ASSERT_EQ(p.error_code, "") << p.message;
            sizes.push_back(p.rows.size());
            seen.insert(seen.end(), p.rows.begin(), p.rows.end());
            if (p.next.empty()) break;
            std::snprintf(q.cursor, sizeof q.cursor, "%s", p.next.c_str());
        }
        EXPECT_EQ(sizes, (std::vector<size_t>{2, 2, 1})) << latest;
        ASSERT_EQ(seen.size(), 5u);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(seen[i].substr(0, seen[i].find('/')), std::to_string(T0 + 5 - i));
    }
}

TEST(HistoryFlows, ConditionsMatchByKeyRules) {
    htest::store s;
    std::vector<flow_row> rows;
    const char *categories[] = {"Work", "Work/Mail", "Mail/Work", "Workshop", "A/Work/B", "Home"};
    for (uint32_t i = 0; i < 6; ++i) {
        rows.push_back(rec(T0 + 1 + i, i + 1));
        rows.back().category = categories[i];
        rows.back().subscriber = i % 2 ? "02:AB:00:00:00:01" : "02:00:00:00:00:02";
        rows.back().dst_port = i < 3 ? 443 : 80;
        rows.back().proto = i < 4 ? "tcp" : "UDP";
    }
    s.write(rows, "a");
    struct row {
        const char *filter;
        std::vector<uint32_t> ids; /* newest first */
    } cases[] = {
        {"category:Work", {5, 3, 2, 1}},
        {"category:Work/Mail", {2}},
        {"category:Mail", {3, 2}},
        {"category:Work,category:Home", {6, 5, 3, 2, 1}},
        {"subscriber:02:ab:00:00:00:01", {6, 4, 2}},
        {"dst_port:0080,proto:TCP", {4}},
        {"flow_id:3", {3}},
        {"type:update,app:Mail", {6, 5, 4, 3, 2, 1}},
        {"app:Chat", {}},
    };
    for (const auto &c : cases) {
        auto q = htest::query(T0, T0 + 100);
        char msg[192];
        ASSERT_EQ(nv_history_parse_filter(c.filter, &q, msg, sizeof msg), 1) << msg;
        page p = flows(s, q);
        std::vector<std::string> want;
        for (uint32_t id : c.ids) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08x", id);
            want.push_back(std::to_string(T0 + id) + "/" + hex + "/UPDATE");
        }
        EXPECT_EQ(p.rows, want) << c.filter;
    }
}

TEST(HistoryFlows, MalformedCursorsAreRefused) {
    htest::store s;
    for (const char *c :
         {"1.2.0000000a.4.abc.0", "1.2.0000000a.1.ABC.0", "1.2.0000000a.1.abc.0x", "1.2.0000000a.1.abc", "garbage"}) {
        auto q = htest::query(T0, T0 + 100);
        std::snprintf(q.cursor, sizeof q.cursor, "%s", c);
        page p = flows(s, q);
        EXPECT_EQ(p.error_code, "invalid_cursor") << c;
        EXPECT_EQ(p.message, "cursor: not one this API returned") << c;
    }
}

TEST(HistoryFlows, StoredJsonIsEmbeddedOrAnsweredNull) {
    htest::store s;
    flow_row r = rec(T0 + 5, 3);
    r.inspection = "";
    s.write({r}, "a");
    testing::internal::CaptureStderr();
    page p = flows(s, htest::query(T0, T0 + 100));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.first_row_json.find("\"geo\""), std::string::npos);
    EXPECT_NE(p.first_row_json.find("\"analysis\":{}"), std::string::npos);
    EXPECT_NE(p.first_row_json.find("\"inspection\":null"), std::string::npos);
    EXPECT_NE(p.first_row_json.find("\"device\":{\"detected\":\"phone\"}"), std::string::npos);
    EXPECT_NE(p.first_row_json.find("\"timestamp\":\"2024-03-01T09:00:00.005Z\""), std::string::npos);
    EXPECT_NE(err.find("WARNING history: 1 stored JSON values in source local were not valid JSON; answered null"),
              std::string::npos)
        << err;
}

TEST(HistoryFlows, LargeRowsEndThePageWithACursor) {
    htest::store s;
    std::vector<flow_row> rows;
    for (int i = 0; i < 10; ++i) {
        rows.push_back(rec(T0 + 1 + i, i + 1));
        rows.back().host = std::string(100 * 1024, 'h');
    }
    s.write(rows, "a");
    page p = flows(s, htest::query(T0, T0 + 100, 10));
    ASSERT_EQ(p.error_code, "") << p.message;
    EXPECT_EQ(p.rows.size(), 7u); /* 7 rows of ~102 KiB fit in 768 KiB, the 8th would not */
    EXPECT_FALSE(p.next.empty());
}

TEST(HistoryFlows, CancelledQueryIsNotAPage) {
    htest::store s;
    s.write({rec(T0 + 1, 1)}, "a");
    const uint8_t cancel = 1;
    page p = flows(s, htest::query(T0, T0 + 100), &cancel);
    EXPECT_EQ(p.error_code, "deadline_exceeded");
    EXPECT_EQ(p.message, "the query was cancelled");
}

/* A page row whose file reads for selection but not in full ends the page there, with a
 * cursor that resumes at it, instead of dropping it from a page that looks complete. */
TEST(HistoryFlows, UnreadableRowEndsThePageBeforeIt) {
    htest::store s;
    s.write({rec(T0 + 8, 8), rec(T0 + 9, 9)}, "b");
    flow_row bad = rec(T0 + 3, 3);
    bad.host = "MARKERMARKERMARKER";
    const std::string path = s.write({rec(T0 + 4, 4), bad}, "a");
    /* Break the stored length of the host text so only that column fails to read. */
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t at = bytes.find("MARKERMARKERMARKER");
    ASSERT_NE(at, std::string::npos) << "the fixture expects uncompressed pages";
    ASSERT_GE(at, 4u);
    bytes[at - 4] = '\xff';
    bytes[at - 3] = '\xff';
    bytes[at - 2] = '\xff';
    bytes[at - 1] = '\x7f';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    page p = flows(s, htest::query(T0, T0 + 100));
    ASSERT_EQ(p.error_code, "") << p.message;
    EXPECT_EQ(p.rows, (std::vector<std::string>{std::to_string(T0 + 9) + "/00000009/UPDATE",
                                                std::to_string(T0 + 8) + "/00000008/UPDATE"}));
    EXPECT_FALSE(p.next.empty());
}

TEST(HistoryFlows, OversizedFileIsPassedOver) {
    htest::store s;
    s.write({rec(T0 + 1, 1)}, "a");
    /* A flows file one row over the limit, written column by column; the limit is lowered
     * so the file stays small. */
    struct limit {
        limit() { hfile_set_max_rows(1000); }
        ~limit() { hfile_set_max_rows(NV_HISTORY_MAX_FILE_ROWS); }
    } lowered;
    char day[32], name[256];
    nv_parquet_format_day_dir(T0, day, sizeof day);
    nv_parquet_format_file_name(NV_PARQUET_KIND_FLOWS, T0 + 2, T0 + 2, "big", name, sizeof name);
    const std::string path = s.source_dir() + "/" + day + "/" + name;
    const auto cols = htest::columns_of(nv_parquet_flow_columns, NV_PARQUET_FLOW_COLUMNS);
    carquet_schema *schema = pqtest::make_schema(cols);
    carquet_writer_options opts;
    carquet_writer_options_init(&opts);
    carquet_error err{};
    carquet_writer *w = carquet_writer_create_file(path.c_str(), schema, &opts, &err);
    carquet_schema_free(schema);
    ASSERT_NE(w, nullptr) << err.message;
    const int64_t n = int64_t(hfile_max_rows()) + 1;
    std::vector<int32_t> i32(n, 0);
    std::vector<int64_t> i64(n, int64_t(T0 + 2));
    std::vector<int16_t> defs(n, 0);
    const char *text = "00000001";
    std::vector<carquet_byte_array> ba(n, {reinterpret_cast<const uint8_t *>(text), 8});
    for (int c = 0; c < NV_PARQUET_FLOW_COLUMNS; ++c) {
        const void *v = cols[c].type == CARQUET_TYPE_INT32   ? static_cast<const void *>(i32.data())
                        : cols[c].type == CARQUET_TYPE_INT64 ? static_cast<const void *>(i64.data())
                                                             : static_cast<const void *>(ba.data());
        ASSERT_EQ(carquet_writer_write_batch(w, c, v, n, cols[c].repetition == CARQUET_OPTIONAL ? defs.data() : nullptr,
                                             nullptr),
                  0);
    }
    ASSERT_EQ(carquet_writer_close(w), 0);
    page p = flows(s, htest::query(T0, T0 + 100));
    EXPECT_EQ(p.rows, (std::vector<std::string>{std::to_string(T0 + 1) + "/00000001/UPDATE"}));
}

} /* namespace */
