/* The live query decoder against the faults a client can make, each reported with its reason
 * word and member path, and the stored form that outlives the request's JSON. */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "api/api_json.h"
#include "api/live/live_query.h"

namespace {

struct Parsed {
    cJSON *doc = nullptr;
    explicit Parsed(const std::string &text)
    {
        EXPECT_EQ(nv_api_json_decode(text.data(), text.size(), &doc), NV_API_JSON_OK) << text;
    }
    ~Parsed() { cJSON_Delete(doc); }
};

const std::string kBase = R"("grouping":"app","cadence_ms":1000,"columns":["total_bytes"])";

std::string with(const std::string &members) { return "{" + kBase + "," + members + "}"; }

std::string filter(const std::string &field, const std::string &op, const std::string &value)
{
    return with(R"("max_rows":10,"filters":[{"field":")" + field + R"(","operation":")" + op + R"(","value":")" +
                value + R"("}])");
}

struct Fault {
    std::string json;
    const char *reason;
    const char *member;
    const char *message;
};

TEST(LiveQuery, DecodesAValidQuery)
{
    Parsed p(with(R"("max_rows":500,"path":["app","hostname"],"sort_column":"total_bytes","ascending":true,)"
                  R"("filters":[{"field":"destination_port","operation":"gt","value":"1023"},)"
                  R"({"field":"source_ip","operation":"eq","value":"2001:db8::1"}])"));
    nv_api_live_query q;
    nv_api_live_error e;
    ASSERT_TRUE(nv_api_live_query_decode(p.doc, &q, &e)) << e.reason << " " << e.member;
    EXPECT_EQ(q.grouping, NV_API_LIVE_FIELD_APP);
    EXPECT_EQ(q.cadence_ms, 1000u);
    EXPECT_EQ(q.max_rows, 500u);
    ASSERT_EQ(q.path_length, 2);
    EXPECT_EQ(q.path[1], NV_API_LIVE_FIELD_HOSTNAME);
    ASSERT_EQ(q.column_count, 1);
    EXPECT_EQ(q.columns[0], NV_API_LIVE_COLUMN_TOTAL_BYTES);
    EXPECT_EQ(q.sort_column, NV_API_LIVE_COLUMN_TOTAL_BYTES);
    EXPECT_EQ(q.ascending, 1);
    EXPECT_EQ(q.sort_by_key, 0);
    ASSERT_EQ(q.filter_count, 2);
    EXPECT_EQ(q.filters[0].operation, NV_API_LIVE_OP_GT);
    EXPECT_EQ(std::string(q.filters[1].value, q.filters[1].value_length), "2001:db8::1");
    EXPECT_EQ(e.reason, nullptr);
}

TEST(LiveQuery, RowLimitFollowsThePath)
{
    for (const char *ok : {R"("max_rows":500)", R"("max_rows":501,"path":["app","hostname"])",
                           R"("max_rows":4000,"path":["app"])", R"("max_rows":1)"}) {
        Parsed p(with(ok));
        nv_api_live_query q;
        nv_api_live_error e;
        EXPECT_TRUE(nv_api_live_query_decode(p.doc, &q, &e)) << ok;
    }
    Parsed p(R"({"grouping":"application_app","cadence_ms":250,"max_rows":1,"columns":["throughput"]})");
    nv_api_live_query q;
    nv_api_live_error e;
    EXPECT_TRUE(nv_api_live_query_decode(p.doc, &q, &e)) << "application_app may group";
}

TEST(LiveQuery, ReportsTheFirstFault)
{
    std::string cols31;
    for (unsigned id = 1; id <= 31; ++id) cols31 += std::string(id > 1 ? "," : "") + "\"" + nv_api_live_column_name(id) + "\"";
    const Fault faults[] = {
        {"[1]", "wrong_type", "query", "the query must be an object"},
        {with(R"("max_rows":501)"), "out_of_range", "query.max_rows", "max_rows must be 1-500 without a path"},
        {with(R"("max_rows":4001,"path":["app"])"), "out_of_range", "query.max_rows", "max_rows must be 1-4000 with a path"},
        {with(R"("max_rows":0)"), "out_of_range", "query.max_rows", "max_rows must be 1-500 without a path"},
        {with(R"("max_rows":"5")"), "wrong_type", "query.max_rows", "max_rows must be an integer"},
        {R"({"grouping":"app","cadence_ms":250.5,"max_rows":1,"columns":["total_bytes"]})", "wrong_type",
         "query.cadence_ms", "cadence_ms must be an integer"},
        {R"({"grouping":"app","cadence_ms":249,"max_rows":1,"columns":["total_bytes"]})", "out_of_range",
         "query.cadence_ms", "cadence_ms must be 250-30000"},
        {R"({"grouping":"app","max_rows":1,"columns":["total_bytes"]})", "missing_member", "query.cadence_ms",
         "cadence_ms is required"},
        {R"({"cadence_ms":1000,"max_rows":1,"columns":["total_bytes"]})", "missing_member", "query.grouping",
         "grouping is required"},
        {R"({"grouping":"App","cadence_ms":1000,"max_rows":1,"columns":["total_bytes"]})", "unknown_name",
         "query.grouping", "grouping is not a Live field"},
        {with(R"("max_rows":1,"path":["application_app"])"), "not_allowed", "query.path[0]",
         "application_app cannot be a path level"},
        {with(R"("max_rows":1,"path":["app","app"])"), "duplicate", "query.path[1]", "a path field repeats"},
        {with(R"("max_rows":1,"path":["app",3])"), "wrong_type", "query.path[1]", "a path entry must be a field name"},
        {with(R"("max_rows":1,"path":"app")"), "wrong_type", "query.path", "path must be an array of field names"},
        {with(R"("max_rows":1,"path":["a","b","c","d","e","f","g","h","i","j","k","l","m"])"), "too_many", "query.path",
         "path has more than 12 fields"},
        {R"({"grouping":"app","cadence_ms":1000,"max_rows":1,"columns":[]})", "empty", "query.columns",
         "columns must name at least one column"},
        {R"({"grouping":"app","cadence_ms":1000,"max_rows":1,"columns":[)" + cols31 + R"(,"x"]})", "too_many",
         "query.columns", "columns has more than 31 entries"},
        {R"({"grouping":"app","cadence_ms":1000,"max_rows":1,"columns":["total_bytes","total_bytes"]})", "duplicate",
         "query.columns[1]", "a column repeats"},
        {R"({"grouping":"app","cadence_ms":1000,"max_rows":1,"columns":["total_bytes","bytes"]})", "unknown_name",
         "query.columns[1]", "a column is not a Live column"},
        {with(R"("max_rows":1,"sort_column":"throughput")"), "not_selected", "query.sort_column",
         "sort_column must be one of the selected columns"},
        {with(R"("max_rows":1,"sort_column":"total_bytes","sort_by_key":true)"), "sort_conflict", "query.sort_column",
         "sort_column and sort_by_key true exclude each other"},
        {with(R"("max_rows":1,"ascending":1)"), "wrong_type", "query.ascending", "must be a boolean"},
        {filter("destination_port", "contains", "443"), "operation_not_supported", "query.filters[0].operation",
         "numeric fields take eq, neq, gt or lt"},
        {filter("destination_port", "eq", "0443"), "noncanonical_value", "query.filters[0].value",
         "a numeric value must be a canonical nonnegative decimal"},
        {filter("destination_port", "eq", "18446744073709551616"), "noncanonical_value", "query.filters[0].value",
         "a numeric value must be a canonical nonnegative decimal"},
        {filter("source_ip", "gt", "10.0.0.1"), "operation_not_supported", "query.filters[0].operation",
         "text fields take eq, neq, contains or not_contains"},
        {filter("source_ip", "contains", "10.0"), "operation_not_supported", "query.filters[0].operation",
         "address fields take eq or neq"},
        {filter("source_ip", "eq", "010.0.0.1"), "noncanonical_value", "query.filters[0].value",
         "an address must be canonical inet_ntop text"},
        {filter("source_ip", "eq", "2001:DB8::1"), "noncanonical_value", "query.filters[0].value",
         "an address must be canonical inet_ntop text"},
        {filter("destination_ip", "neq", "2001:db8:0:0:0:0:0:1"), "noncanonical_value", "query.filters[0].value",
         "an address must be canonical inet_ntop text"},
        {filter("hostname", "lt", "a"), "operation_not_supported", "query.filters[0].operation",
         "text fields take eq, neq, contains or not_contains"},
        {filter("host", "eq", "a"), "unknown_name", "query.filters[0].field", "field is not a Live field"},
        {filter("hostname", "like", "a"), "unknown_name", "query.filters[0].operation", "operation is not a Live operation"},
        {with(R"("max_rows":1,"filters":[{"field":"app","operation":"eq","value":"x","note":"y"}])"), "unknown_member",
         "query.filters[0]", "a filter has exactly field, operation and value"},
        {with(R"("max_rows":1,"filters":[{"field":"app","operation":"eq"}])"), "missing_member",
         "query.filters[0].value", "a filter has exactly field, operation and value"},
        {with(R"("max_rows":1,"filters":[{"field":"app","operation":"eq","value":1}])"), "wrong_type",
         "query.filters[0].value", "value must be a string"},
        {with(R"("max_rows":1,"filters":["app"])"), "wrong_type", "query.filters[0]", "a filter must be an object"},
        {with(R"("max_rows":1,"filters":{})"), "wrong_type", "query.filters", "filters must be an array"},
        {with(R"("max_rows":1,"note":1)"), "unknown_member", "query.note",
         "the query has a member the contract does not define"},
        {with(R"("max_rows":1,"a\u0001\"\\b":1)"), "unknown_member", "query.a???b",
         "the query has a member the contract does not define"},
        {with(R"("max_rows":1,"abcdefghijklmnopqrstuvwxyz0123456789":1)"), "unknown_member",
         "query.abcdefghijklmnopqrstuvwxyz01234", "the query has a member the contract does not define"},
    };
    for (const Fault &f : faults) {
        Parsed p(f.json);
        nv_api_live_query q;
        nv_api_live_error e;
        ASSERT_FALSE(nv_api_live_query_decode(p.doc, &q, &e)) << f.json;
        EXPECT_STREQ(e.reason, f.reason) << f.json;
        EXPECT_STREQ(e.member, f.member) << f.json;
        EXPECT_STREQ(e.message, f.message) << f.json;
    }
}

TEST(LiveQuery, ThirtyOneColumnsAndThirtyTwoFiltersFit)
{
    std::string cols;
    for (unsigned id = 1; id <= 31; ++id) cols += std::string(id > 1 ? "," : "") + "\"" + nv_api_live_column_name(id) + "\"";
    std::string filters;
    for (int i = 0; i < 32; ++i) filters += std::string(i ? "," : "") + R"({"field":"app","operation":"eq","value":"x"})";
    Parsed p(R"({"grouping":"app","cadence_ms":30000,"max_rows":1,"columns":[)" + cols + R"(],"filters":[)" + filters + "]}");
    nv_api_live_query q;
    nv_api_live_error e;
    ASSERT_TRUE(nv_api_live_query_decode(p.doc, &q, &e)) << e.reason << " " << e.member;
    EXPECT_EQ(q.column_count, 31);
    EXPECT_EQ(q.filter_count, 32);

    Parsed more(R"({"grouping":"app","cadence_ms":30000,"max_rows":1,"columns":["upload_bytes"],"filters":[)" + filters +
                R"(,{"field":"app","operation":"eq","value":"x"}]})");
    ASSERT_FALSE(nv_api_live_query_decode(more.doc, &q, &e));
    EXPECT_STREQ(e.reason, "too_many");
    EXPECT_STREQ(e.member, "query.filters");
}

TEST(LiveQuery, FilterValuesHaveATotalLimit)
{
    const std::string big(4096, 'v');
    std::string four;
    for (int i = 0; i < 4; ++i) four += std::string(i ? "," : "") + R"({"field":"hostname","operation":"contains","value":")" + big + "\"}";
    nv_api_live_query q;
    nv_api_live_error e;
    {
        Parsed p(with(R"("max_rows":1,"filters":[)" + four + "]"));
        EXPECT_TRUE(nv_api_live_query_decode(p.doc, &q, &e)) << e.reason;
        nv_api_live_stored_query stored;
        ASSERT_TRUE(nv_api_live_query_store(&stored, &q));
        EXPECT_EQ(stored.arena_length, 16384u);
    }
    {
        Parsed p(with(R"("max_rows":1,"filters":[)" + four + R"(,{"field":"app","operation":"eq","value":"a"}])"));
        ASSERT_FALSE(nv_api_live_query_decode(p.doc, &q, &e));
        EXPECT_STREQ(e.reason, "too_long");
        EXPECT_STREQ(e.message, "the filter values are too large together");
        EXPECT_STREQ(e.member, "query.filters[4].value");
    }
    {
        Parsed p(with(R"("max_rows":1,"filters":[{"field":"app","operation":"eq","value":")" + big + "v\"}]"));
        ASSERT_FALSE(nv_api_live_query_decode(p.doc, &q, &e));
        EXPECT_STREQ(e.message, "a filter value is longer than 4096 bytes");
    }
}

TEST(LiveQuery, StoredQueryOutlivesItsDocument)
{
    nv_api_live_stored_query stored;
    {
        Parsed p(with(R"("max_rows":1,"filters":[{"field":"app","operation":"eq","value":"a"},)"
                      R"({"field":"app","operation":"neq","value":""},{"field":"hostname","operation":"contains","value":"bc"}])"));
        nv_api_live_query q;
        nv_api_live_error e;
        ASSERT_TRUE(nv_api_live_query_decode(p.doc, &q, &e));
        ASSERT_TRUE(nv_api_live_query_store(&stored, &q));
    }
    EXPECT_EQ(stored.value_offsets[0], 0u);
    EXPECT_EQ(stored.value_offsets[1], 1u);
    EXPECT_EQ(stored.value_offsets[2], 1u);
    EXPECT_EQ(stored.arena_length, 3u);
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(stored.query.filters[i].value, nullptr);
    nv_api_live_query view;
    nv_api_live_query_view(&stored, &view);
    EXPECT_EQ(std::string(view.filters[0].value, view.filters[0].value_length), "a");
    EXPECT_EQ(view.filters[1].value_length, 0);
    EXPECT_EQ(std::string(view.filters[2].value, view.filters[2].value_length), "bc");
    EXPECT_EQ(view.filters[2].operation, NV_API_LIVE_OP_CONTAINS);
}

TEST(LiveQuery, StoreRefusesWhatItCannotHold)
{
    nv_api_live_stored_query stored;
    nv_api_live_query q{};
    q.filter_count = 1;
    q.filters[0].value_length = 3;
    EXPECT_FALSE(nv_api_live_query_store(&stored, &q)) << "length without bytes";
    static const char big[NV_API_LIVE_VALUE_MAX] = {};
    q.filter_count = 5;
    for (int i = 0; i < 5; ++i) q.filters[i] = {1, 1, NV_API_LIVE_VALUE_MAX, big};
    EXPECT_FALSE(nv_api_live_query_store(&stored, &q)) << "values above the arena";
    q.filter_count = 0;
    q.column_count = 32;
    EXPECT_FALSE(nv_api_live_query_store(&stored, &q));
}

TEST(LiveQuery, NamesAndStatusCodes)
{
    EXPECT_EQ(nv_api_live_field_from_name("scores", 6), NV_API_LIVE_FIELD_SCORES);
    EXPECT_EQ(nv_api_live_field_from_name("score", 5), 0u);
    EXPECT_EQ(nv_api_live_field_from_name(nullptr, 0), 0u);
    EXPECT_EQ(nv_api_live_column_from_name("score_4_lowered_flows", 21), NV_API_LIVE_COLUMN_SCORE_4_LOWERED_FLOWS);
    EXPECT_EQ(nv_api_live_operation_from_name("not_contains", 12), NV_API_LIVE_OP_NOT_CONTAINS);
    EXPECT_EQ(nv_api_live_operation_from_name("eqq", 2), NV_API_LIVE_OP_EQ);
    EXPECT_EQ(nv_api_live_operation_from_name("EQ", 2), 0u);
    EXPECT_EQ(nv_api_live_field_name(21), nullptr);
    EXPECT_EQ(nv_api_live_column_name(0), nullptr);
    EXPECT_STREQ(nv_api_live_operation_name(6), "lt");
    for (unsigned id = 1; id <= 31; ++id)
        EXPECT_EQ(nv_api_live_column_is_count(id), id <= 7 || id >= 24) << id;
    EXPECT_STREQ(nv_api_live_sweep_error_name(3), "app_names_unavailable");
    EXPECT_EQ(nv_api_live_sweep_error_name(4), nullptr);

    struct {
        unsigned status;
        const char *code, *reason;
    } const table[] = {{1, "internal_error", nullptr},  {3, "capability_unavailable", "live_unavailable"},
                       {5, "internal_error", nullptr},  {7, "stale_generation", nullptr},
                       {8, "capability_unavailable", "memory_limit"},
                       {11, "flow_busy", nullptr},      {15, "capability_unavailable", "sample_unavailable"},
                       {16, "internal_error", nullptr}, {255, "internal_error", nullptr}};
    for (const auto &row : table) {
        nv_api_live_status_error e = nv_api_live_error_of(row.status);
        EXPECT_STREQ(e.code, row.code) << row.status;
        EXPECT_STREQ(e.reason, row.reason) << row.status;
    }
    EXPECT_EQ(nv_api_live_error_of(0).code, nullptr);
}

} // namespace
