/* The history routes over a real Parquet store: each answer's data equals the library's own
 * answer on the same store, DuckDB agrees on the sums, and the queue and stop behave. */
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "api/capabilities/api_capabilities.h"
#include "api/history/api_history.h"
#include "family_server.h"
#include "history_test_support.h"
#include "nv/nv_parquet_writer.h"
#include "support/oracle.h"

namespace {

constexpr uint64_t kDay = 1709251200000ull; /* 2024-03-01T00:00:00Z */
constexpr uint64_t kMin = 60000;
constexpr uint64_t T0 = kDay + 9 * 3600000ull;

/* ---- parameter checks ---- */

struct params_case {
    int route;
    std::map<std::string, std::string> query;
    const char *message; /* null: accepted */
};

const char *lookup(void *context, const char *name)
{
    auto *m = static_cast<std::map<std::string, std::string> *>(context);
    auto it = m->find(name);
    return it == m->end() ? nullptr : it->second.c_str();
}

std::string conditions(int n)
{
    std::string f;
    for (int i = 0; i < n; ++i) f += (i ? "," : "") + std::string("app:a") + std::to_string(i);
    return f;
}

TEST(HistoryParams, RefusalsAndTheirMessages)
{
    const std::string s = "1709251200000";
    const std::string e31 = std::to_string(1709251200000ull + 2678400000ull);
    const std::string e31_1 = std::to_string(1709251200000ull + 2678400001ull);
    const std::string h = std::to_string(1709251200000ull + 3600000ull);
    const params_case cases[] = {
        {NV_API_HISTORY_STATUS, {{"source", ".."}}, "source: 1..63 bytes of [A-Za-z0-9._-]"},
        {NV_API_HISTORY_STATUS, {}, nullptr},
        {NV_API_HISTORY_FLOWS, {{"start", s}}, "start and end: Unix milliseconds, end after start"},
        {NV_API_HISTORY_FLOWS, {{"start", s}, {"end", s}}, "start and end: Unix milliseconds, end after start"},
        {NV_API_HISTORY_FLOWS, {{"start", "01"}, {"end", h}}, "start and end: Unix milliseconds, end after start"},
        {NV_API_HISTORY_FLOWS, {{"start", s}, {"end", e31}}, nullptr},
        {NV_API_HISTORY_FLOWS, {{"start", s}, {"end", e31_1}}, "the range is at most 31 days"},
        {NV_API_HISTORY_USAGE, {{"start", "0"}, {"end", "34560000001"}}, "the range is at most 400 days"},
        {NV_API_HISTORY_USAGE, {{"start", s}, {"end", h}, {"bucket", "90000"}}, "bucket: whole minutes in milliseconds, at most the range"},
        {NV_API_HISTORY_USAGE, {{"start", s}, {"end", h}, {"bucket", "0"}}, "bucket: whole minutes in milliseconds, at most the range"},
        {NV_API_HISTORY_USAGE, {{"start", s}, {"end", h}, {"bucket", "3660000"}}, "bucket: whole minutes in milliseconds, at most the range"},
        {NV_API_HISTORY_USAGE, {{"start", s}, {"end", h}, {"bucket", "3600000"}}, nullptr},
        {NV_API_HISTORY_TOP, {{"start", s}, {"end", h}}, "group_by is required"},
        {NV_API_HISTORY_TOP, {{"start", s}, {"end", h}, {"group_by", "type"}}, "group_by: app, category, vendor, subscriber, host, dst_ip, dst_port or proto"},
        {NV_API_HISTORY_USAGE, {{"start", s}, {"end", h}, {"filter", "foo:1"}}, "filter: unknown key \"foo\""},
        {NV_API_HISTORY_USAGE, {{"start", s}, {"end", h}, {"vendor", ""}}, "vendor: 1..255 UTF-8 bytes, exactly as recorded"},
        {NV_API_HISTORY_USAGE, {{"start", s}, {"end", h}, {"vendor", std::string(256, 'v')}}, "vendor: 1..255 UTF-8 bytes, exactly as recorded"},
        {NV_API_HISTORY_USAGE, {{"start", s}, {"end", h}, {"vendor", "Acme"}, {"filter", "vendor:Other"}}, "vendor: use either the vendor parameter or vendor in filter, not both"},
        {NV_API_HISTORY_USAGE, {{"start", s}, {"end", h}, {"vendor", "Acme"}, {"filter", conditions(16)}}, "filter: at most 16 conditions including vendor"},
        {NV_API_HISTORY_USAGE, {{"start", s}, {"end", h}, {"vendor", "Acme"}, {"filter", conditions(15)}}, nullptr},
        {NV_API_HISTORY_FLOWS, {{"start", s}, {"end", h}, {"limit", "501"}}, "limit: 1..500"},
        {NV_API_HISTORY_FLOWS, {{"start", s}, {"end", h}, {"limit", "0"}}, "limit: 1..500"},
        {NV_API_HISTORY_TOP, {{"start", s}, {"end", h}, {"group_by", "app"}, {"limit", "10000"}}, nullptr},
        {NV_API_HISTORY_FLOWS, {{"start", s}, {"end", h}, {"cursor", std::string(128, 'c')}}, "cursor: not one this API returned"},
        {NV_API_HISTORY_FLOWS, {{"start", s}, {"end", h}, {"latest", "yes"}}, "latest: true or false"},
    };
    for (const params_case &c : cases) {
        auto query = c.query;
        nv_history_query q;
        const char *code = nullptr;
        char message[192] = "";
        int rc = nv_api_history_parse(&nv_api_history_routes[c.route], lookup, &query, "local", &q, &code, message,
                                      sizeof message);
        std::string where = "route " + std::to_string(c.route);
        for (const auto &kv : c.query) where += " " + kv.first + "=" + kv.second.substr(0, 40);
        if (!c.message) {
            EXPECT_EQ(rc, 0) << where << ": " << message;
            continue;
        }
        EXPECT_EQ(rc, -1) << where;
        EXPECT_STREQ(code, "invalid_request") << where;
        EXPECT_STREQ(message, c.message) << where;
    }
}

TEST(HistoryParams, DefaultsAndTheAppendedVendor)
{
    std::map<std::string, std::string> query{{"start", "1000"}, {"end", "2000"}, {"vendor", "Acme Corp"}, {"filter", conditions(15)}};
    nv_history_query q;
    const char *code = nullptr;
    char message[192];
    ASSERT_EQ(nv_api_history_parse(&nv_api_history_routes[NV_API_HISTORY_TOP], lookup, &query, "edge", &q, &code,
                                   message, sizeof message),
              -1);
    query["group_by"] = "vendor";
    ASSERT_EQ(nv_api_history_parse(&nv_api_history_routes[NV_API_HISTORY_TOP], lookup, &query, "edge", &q, &code,
                                   message, sizeof message),
              0);
    EXPECT_STREQ(q.source, "edge");
    EXPECT_EQ(q.limit, 10u);
    EXPECT_EQ(q.condition_count, 16u);
    EXPECT_EQ(q.conditions[15].key, uint32_t(NV_HISTORY_KEY_VENDOR));
    EXPECT_STREQ(q.conditions[15].value, "Acme Corp");
}

/* ---- routes over a store ---- */

std::string config_for(const std::string &root)
{
    return "{\"flow_logger\":{\"backends\":{\"pq\":{\"type\":\"parquet\",\"enabled\":true,\"path\":\"" + root +
           "\",\"flush_interval_sec\":30}}}}";
}

void configure(const std::string &text)
{
    cJSON *doc = cJSON_Parse(text.c_str());
    nv_api_history_configure(doc);
    cJSON_Delete(doc);
}

/* The text of the envelope's data member: the envelope prints data last. */
std::string data_text(const std::string &body)
{
    size_t at = body.find(",\"data\":");
    if (at == std::string::npos || body.empty() || body.back() != '}') return "<no data> " + body;
    return body.substr(at + 8, body.size() - at - 9);
}

std::string library_text(nv_history_result r)
{
    EXPECT_EQ(r.error_code, nullptr) << r.message;
    std::string s = famtest::print(r.answer);
    cJSON_Delete(r.answer);
    return s;
}

class HistoryRoutes : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *apps[] = {"Mail", "Chat", "Web"};
        const char *vendors[] = {"Acme", "", "Globex"};
        std::vector<htest::flow_row> rows;
        for (int i = 0; i < 60; ++i) {
            htest::flow_row r;
            r.log_ts = T0 + uint64_t(i) * kMin + 7;
            r.flow_id = uint32_t(i % 9 + 1);
            r.app = apps[i % 3];
            r.vendor = vendors[i % 3];
            r.type = i % 9 == 0 ? "NEW" : "UPDATE";
            r.bytes_in = uint64_t(100 + i * 13);
            r.bytes_out = uint64_t(7 * i);
            r.pkts_in = r.pkts_out = 1;
            rows.push_back(r);
        }
        store.write(std::vector<htest::flow_row>(rows.begin(), rows.begin() + 30), "a");
        store.write(std::vector<htest::flow_row>(rows.begin() + 30, rows.end()), "b");
        configure(config_for(store.root()));
        ASSERT_EQ(nv_api_history_start(), 0);
    }
    void TearDown() override
    {
        nv_api_history_stop();
        nv_api_history_configure(nullptr);
    }
    std::string range(uint64_t start, uint64_t end)
    {
        return "start=" + std::to_string(start) + "&end=" + std::to_string(end);
    }

    htest::store store;
    famtest::Server server;
};

TEST_F(HistoryRoutes, EveryRouteAnswersTheLibrarysAnswer)
{
    nv_history_cache *cache = nv_history_cache_create();
    const uint64_t start = T0 - 15 * kMin, end = T0 + 75 * kMin;

    apitest::Reply usage = server.get("/v1/history/usage?" + range(start, end) + "&bucket=900000&group_by=app");
    ASSERT_EQ(usage.status, 200) << usage.body;
    nv_history_query q = htest::query(start, end, 1000);
    snprintf(q.source, sizeof q.source, "local");
    q.bucket = 900000;
    nv_history_parse_group_by("app", &q.group_by);
    EXPECT_EQ(data_text(usage.body), library_text(nv_history_usage(&store.settings, &q, end + 1, nullptr, cache)));

    apitest::Reply top = server.get("/v1/history/top?" + range(start + 3, end) + "&group_by=vendor&vendor=Acme&limit=5");
    ASSERT_EQ(top.status, 200) << top.body;
    q = htest::query(start + 3, end, 5);
    snprintf(q.source, sizeof q.source, "local");
    nv_history_parse_group_by("vendor", &q.group_by);
    ASSERT_EQ(nv_history_parse_filter("vendor:Acme", &q, nullptr, 0), 1);
    EXPECT_EQ(data_text(top.body), library_text(nv_history_usage(&store.settings, &q, end + 1, nullptr, cache)));

    apitest::Reply flows = server.get("/v1/history/flows?" + range(start, end) + "&limit=7&filter=app%3AChat");
    ASSERT_EQ(flows.status, 200) << flows.body;
    q = htest::query(start, end, 7);
    snprintf(q.source, sizeof q.source, "local");
    ASSERT_EQ(nv_history_parse_filter("app:Chat", &q, nullptr, 0), 1);
    const std::string first = library_text(nv_history_flows(&store.settings, &q, nullptr));
    EXPECT_EQ(data_text(flows.body), first);

    famtest::envelope page(flows.body);
    const char *cursor = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(page.data(), "next_cursor"));
    ASSERT_NE(cursor, nullptr) << flows.body;
    apitest::Reply next = server.get("/v1/history/flows?" + range(start, end) + "&limit=7&filter=app%3AChat&cursor=" + cursor);
    ASSERT_EQ(next.status, 200) << next.body;
    snprintf(q.cursor, sizeof q.cursor, "%s", cursor);
    EXPECT_EQ(data_text(next.body), library_text(nv_history_flows(&store.settings, &q, nullptr)));

    apitest::Reply status = server.get("/v1/history/status");
    ASSERT_EQ(status.status, 200) << status.body;
    nv_history_result st = nv_history_status(store.root().c_str(), "local", nullptr);
    ASSERT_NE(st.answer, nullptr);
    cJSON_AddStringToObject(st.answer, "writer", "not_running");
    cJSON_AddNullToObject(st.answer, "writer_reason");
    cJSON_AddRawToObject(st.answer, "writer_records_lost", "0");
    EXPECT_EQ(data_text(status.body), library_text(st));
    nv_history_cache_free(cache);
}

TEST_F(HistoryRoutes, StatusCarriesTheRunningWritersState)
{
    cJSON *object = cJSON_Parse(("{\"type\":\"parquet\",\"enabled\":true,\"path\":\"" + store.root() + "\"}").c_str());
    nv_parquet_writer *writer = nullptr;
    ASSERT_EQ(nv_parquet_backend_init_with_clocks(object, nullptr, nullptr, &writer), 0);
    cJSON_Delete(object);
    apitest::Reply reply = server.get("/v1/history/status?source=local");
    nv_parquet_backend_cleanup(writer);
    ASSERT_EQ(reply.status, 200) << reply.body;
    famtest::envelope env(reply.body);
    EXPECT_EQ(famtest::print(cJSON_GetObjectItem(env.data(), "writer")), "\"recording\"");
    EXPECT_EQ(famtest::print(cJSON_GetObjectItem(env.data(), "writer_reason")), "null");
    EXPECT_NE(reply.body.find(",\"writer_records_lost\":0}"), std::string::npos) << reply.body;
    EXPECT_EQ(famtest::print(cJSON_GetObjectItem(env.data(), "sources")), "[\"local\"]");
}

TEST_F(HistoryRoutes, TopGroupsAgreeWithDuckdb)
{
    NV_NEED_ORACLE(pqtest::tools_present(), "DuckDB and hyparquet");
    const uint64_t start = T0 + 5 * kMin, end = T0 + 50 * kMin;
    apitest::Reply top = server.get("/v1/history/top?" + range(start, end) + "&group_by=app");
    ASSERT_EQ(top.status, 200) << top.body;
    famtest::envelope env(top.body);
    std::map<std::string, std::string> ours;
    const cJSON *g;
    cJSON_ArrayForEach(g, cJSON_GetObjectItemCaseSensitive(env.data(), "groups"))
    {
        ours[cJSON_GetStringValue(cJSON_GetObjectItem(g, "key"))] =
            std::to_string(uint64_t(htest::counter(g, "bytes_in") + htest::counter(g, "bytes_out"))) + "/" +
            std::to_string(uint64_t(htest::counter(g, "records")));
    }
    const std::string sql = "select app, sum(interval_bytes_in + interval_bytes_out)::varchar, count(*)::varchar "
                            "from read_parquet('" + store.root() + "/source=local/*/flows-*.parquet') where "
                            "epoch_ms(log_ts) > " + std::to_string(start) + " and epoch_ms(log_ts) <= " +
                            std::to_string(end) + " group by 1";
    std::string out, err;
    ASSERT_EQ(pqtest::run_oracle({"sql", sql}, out, &err), 0) << err;
    std::map<std::string, std::string> theirs;
    cJSON *rows = cJSON_Parse(out.c_str());
    const cJSON *r;
    cJSON_ArrayForEach(r, rows)
    {
        theirs[cJSON_GetStringValue(cJSON_GetArrayItem(r, 0))] = std::string(cJSON_GetStringValue(cJSON_GetArrayItem(r, 1))) +
                                                                 "/" + cJSON_GetStringValue(cJSON_GetArrayItem(r, 2));
    }
    cJSON_Delete(rows);
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(ours.size(), 3u);
}

TEST_F(HistoryRoutes, RefusalsReachTheClientAsEnvelopes)
{
    struct refusal {
        std::string target;
        int status;
        const char *code, *message;
    } cases[] = {
        {"/v1/history/flows?" + range(T0, T0 + 2678400001ull), 400, "invalid_request", "the range is at most 31 days"},
        {"/v1/history/status?source=..", 400, "invalid_request", "source: 1..63 bytes of [A-Za-z0-9._-]"},
        {"/v1/history/usage?" + range(T0, T0 + 3600000) + "&group_by=type", 400, "invalid_request",
         "group_by: app, category, vendor, subscriber, host, dst_ip, dst_port or proto"},
        {"/v1/history/top?" + range(T0, T0 + 3600000) + "&group_by=app&bucket=60000", 400, "invalid_request", nullptr},
    };
    for (const refusal &c : cases) {
        apitest::Reply reply = server.get(c.target);
        EXPECT_EQ(reply.status, c.status) << c.target << " " << reply.body;
        famtest::envelope env(reply.body);
        EXPECT_EQ(env.code(), c.code) << c.target;
        if (c.message) {
            EXPECT_EQ(env.message(), c.message) << c.target;
        }
    }
}

TEST(HistoryUnconfigured, AnswersUnavailableAndReportsNotConfigured)
{
    famtest::Server server;
    nv_api_history_configure(nullptr);
    apitest::Reply reply = server.get("/v1/history/status");
    EXPECT_EQ(reply.status, 503);
    famtest::envelope env(reply.body);
    EXPECT_EQ(env.code(), "capability_unavailable");
    EXPECT_EQ(env.message(), "no parquet flow log backend is configured");

    cJSON *section = nv_api_capabilities_provider_section(NV_API_PROVIDER_HISTORY);
    EXPECT_EQ(famtest::print(section), "{\"available\":false,\"reason\":\"not_configured\"}");
    cJSON_Delete(section);

    configure(config_for("/nonexistent/store"));
    reply = server.get("/v1/history/status");
    EXPECT_EQ(reply.status, 503);
    famtest::envelope stopped(reply.body);
    EXPECT_EQ(stopped.message(), "the history service is not running");
    nv_api_history_configure(nullptr);
}

TEST(HistoryCapabilities, SectionOfAConfiguredStore)
{
    famtest::register_families();
    configure(config_for("/srv/store"));
    cJSON *section = nv_api_capabilities_provider_section(NV_API_PROVIDER_HISTORY);
    EXPECT_EQ(famtest::print(section),
              "{\"available\":true,\"reason\":null,\"source\":\"local\",\"max_delay_sec\":30,\"vendor_queries\":true,"
              "\"writer\":\"not_running\",\"writer_reason\":null,\"limits\":{\"groups\":10000,\"flows\":500,"
              "\"filters\":16,\"range_ms\":34560000000,\"flows_range_ms\":2678400000}}");
    cJSON_Delete(section);
    nv_api_history_configure(nullptr);
}

/* ---- the queue: the history thread is held inside a signal handler while requests arrive ---- */

std::atomic<bool> g_held{false}, g_release{false};

void hold_here(int)
{
    g_held = true;
    while (!g_release) {
        timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
}

pid_t history_tid()
{
    DIR *d = opendir("/proc/self/task");
    pid_t found = 0;
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "nv-history") found = pid_t(atoi(e->d_name));
    }
    if (d) closedir(d);
    return found;
}

void hold_history_thread()
{
    g_held = false;
    g_release = false;
    struct sigaction sa{};
    sa.sa_handler = hold_here;
    sigaction(SIGUSR1, &sa, nullptr);
    pid_t tid;
    while ((tid = history_tid()) == 0) std::this_thread::yield(); /* the thread names itself first */
    ASSERT_EQ(syscall(SYS_tgkill, getpid(), tid, SIGUSR1), 0);
    while (!g_held) std::this_thread::yield();
}

TEST_F(HistoryRoutes, FourWaitAndTheNextIsBusy)
{
    hold_history_thread();
    std::vector<std::unique_ptr<apitest::Client>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<apitest::Client>(server.path()));
        clients.back()->send(apitest::get("/v1/history/status"));
    }
    std::vector<apitest::Reply> replies(6);
    int busy = 0;
    for (int i = 0; i < 6; ++i) {
        pollfd p{clients[i]->fd(), POLLIN, 0};
        if (poll(&p, 1, 500) == 1) {
            replies[i] = clients[i]->read();
            famtest::envelope env(replies[i].body);
            EXPECT_EQ(replies[i].status, 429);
            EXPECT_EQ(env.message(), "the history queue is full");
            ++busy;
        }
    }
    /* the two refusals come at once; the four others wait for the held thread */
    while (busy < 2) {
        for (int i = 0; i < 6; ++i) {
            if (replies[i].status) continue;
            pollfd p{clients[i]->fd(), POLLIN, 0};
            if (poll(&p, 1, 10) == 1) {
                replies[i] = clients[i]->read();
                EXPECT_EQ(replies[i].status, 429) << replies[i].body;
                ++busy;
            }
        }
    }
    g_release = true;
    int ok = 0;
    for (int i = 0; i < 6; ++i) {
        if (replies[i].status) continue;
        replies[i] = clients[i]->read(20000);
        EXPECT_EQ(replies[i].status, 200) << replies[i].body;
        ok += replies[i].status == 200;
    }
    EXPECT_EQ(ok, 4);
    EXPECT_EQ(busy, 2);
}

TEST_F(HistoryRoutes, AClientThatLeavesIsNotAnsweredAndTheQueueGoesOn)
{
    hold_history_thread();
    auto leaving = std::make_unique<apitest::Client>(server.path());
    leaving->send(apitest::get("/v1/history/flows?" + range(T0, T0 + 3600000)));
    apitest::Client waiting(server.path());
    waiting.send(apitest::get("/v1/history/status"));
    pollfd p{waiting.fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 200), 0) << "answered while the thread is held";
    leaving.reset();
    /* an answer the loop gives at once, after it saw the client leave */
    EXPECT_EQ(server.get("/v1/history/status?source=..").status, 400);
    g_release = true;
    apitest::Reply r = waiting.read(20000);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(server.get("/v1/history/status").status, 200);
}

TEST_F(HistoryRoutes, StoppingAnswersTheWaitingJobs)
{
    hold_history_thread();
    /* probes go out until one is refused as busy: then exactly four wait, whichever they are */
    std::vector<std::unique_ptr<apitest::Client>> waiting;
    for (;;) {
        auto c = std::make_unique<apitest::Client>(server.path());
        c->send(apitest::get("/v1/history/usage?" + range(T0, T0 + 3600000)));
        pollfd p{c->fd(), POLLIN, 0};
        if (poll(&p, 1, 200) == 0) {
            waiting.push_back(std::move(c));
            continue;
        }
        apitest::Reply r = c->read();
        ASSERT_EQ(r.status, 429) << r.body;
        break;
    }
    ASSERT_EQ(waiting.size(), 4u);
    std::thread stopper([] { nv_api_history_stop(); });
    /* once stopping is set, new requests are refused at the door */
    for (;;) {
        apitest::Reply r = server.get("/v1/history/status");
        if (r.status == 503) break;
        ASSERT_EQ(r.status, 429) << r.body;
    }
    g_release = true;
    stopper.join();
    for (auto &c : waiting) {
        apitest::Reply r = c->read(20000);
        EXPECT_EQ(r.status, 503) << r.body;
        famtest::envelope env(r.body);
        EXPECT_EQ(env.code(), "capability_unavailable");
        EXPECT_EQ(env.message(), "the query failed");
    }
}

} // namespace
