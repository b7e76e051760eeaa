/* The status commands over the statistics snapshot, the per-worker rows and the DHCP and DNS
 * modules' blocks (fixture plug-ins answering a known pattern), and the histogram objects. */
#include <arpa/inet.h>
#include <gmock/gmock.h>

#include <cstring>

#include "nv/nv_app_conf.h"
#include "nv/nv_bringup.h"
#include "nv/nv_rt.h"
#include "nv/nv_stats.h"
#include "nv/rte_eal.h"
#include "telemetry/latency_json.h"
#include "telemetry_test_support.h"

namespace {

using telemetry_test::answer;
using telemetry_test::dispatch;
using telemetry_test::member;

std::string json_text(cJSON *object) {
    char *text = cJSON_PrintUnformatted(object);
    std::string out = text != nullptr ? text : "";
    cJSON_free(text);
    cJSON_Delete(object);
    return out;
}

std::string histogram(const nv_latency_histogram &h, const latency_bounds &bounds, const char *key) {
    cJSON *object = build_latency_histogram_json(h, bounds);
    cJSON *item = cJSON_DetachItemFromObject(object, key);
    cJSON_Delete(object);
    return json_text(item);
}

TEST(LatencyHistogram, PercentilesAndRunningTotals) {
    nv_latency_histogram empty{};
    EXPECT_THAT(json_text(build_latency_histogram_json(empty, kPhaseLatencyBounds)),
                testing::StartsWith("{\"count\":0,\"sum_ms\":0,\"avg_ms\":0,\"max_ms\":0,\"p95_le_ms\":0,\"p99_le_ms\":0,\"buckets\":["));

    nv_latency_histogram third{};
    third.count = 100;
    third.sum_ms = 399;
    third.max_ms = 5;
    third.buckets[2] = 100;
    EXPECT_EQ(histogram(third, kPhaseLatencyBounds, "avg_ms"), "3");
    EXPECT_EQ(histogram(third, kPhaseLatencyBounds, "p95_le_ms"), "5");
    EXPECT_EQ(histogram(third, kPhaseLatencyBounds, "p99_le_ms"), "5");
    const std::string buckets = histogram(third, kPhaseLatencyBounds, "buckets");
    EXPECT_THAT(buckets, testing::StartsWith("[{\"le_ms\":1,\"count\":0},{\"le_ms\":2,\"count\":0},"
                                             "{\"le_ms\":5,\"count\":100},{\"le_ms\":10,\"count\":100}"));
    EXPECT_NE(buckets.find("{\"le_ms\":5000,\"count\":100}]"), std::string::npos);

    /* 95 in the first bucket and 5 in the fourth: p95 stays low, p99 moves up. */
    nv_latency_histogram split{};
    split.count = 100;
    split.buckets[0] = 95;
    split.buckets[3] = 5;
    EXPECT_EQ(histogram(split, kPhaseLatencyBounds, "p95_le_ms"), "1");
    EXPECT_EQ(histogram(split, kPhaseLatencyBounds, "p99_le_ms"), "10");

    /* Counts that never reach the rank answer the last bound. */
    nv_latency_histogram short_counts{};
    short_counts.count = 10;
    short_counts.buckets[0] = 3;
    EXPECT_EQ(histogram(short_counts, kPhaseLatencyBounds, "p95_le_ms"), "5000");
}

TEST(LatencyHistogram, TheOpenBringUpBucketHasNoBound) {
    nv_latency_histogram slow{};
    slow.count = 100;
    slow.buckets[0] = 90;
    slow.buckets[11] = 10; /* journeys above 10 s */
    EXPECT_EQ(histogram(slow, kBringupLatencyBounds, "p95_le_ms"), "null");
    EXPECT_EQ(histogram(slow, kBringupLatencyBounds, "p99_le_ms"), "null");
    const std::string buckets = histogram(slow, kBringupLatencyBounds, "buckets");
    EXPECT_NE(buckets.find("{\"le_ms\":10000,\"count\":90},{\"le_ms\":null,\"count\":100}]"), std::string::npos);
    slow.buckets[10] = 10;
    slow.buckets[11] = 0;
    EXPECT_EQ(histogram(slow, kBringupLatencyBounds, "p95_le_ms"), "10000");
}

class StatusCommands : public telemetry_test::TelemetryHost {
protected:
    void SetUp() override {
        TelemetryHost::SetUp();
        saved_ = g_stats_cache;
    }
    void TearDown() override {
        g_stats_cache = saved_;
        TelemetryHost::TearDown();
    }
    void start(bool modules) {
        bundle("alpha", NV_TELEMETRY_ALPHA);
        if (modules) {
            bundle("dhcp-server", NV_TELEMETRY_DHCP);
            bundle("dns-server", NV_TELEMETRY_DNS);
        }
        ASSERT_EQ(discover(), 0);
        ASSERT_EQ(start_with_registry(), 0);
    }
    std::string data(const char *name, std::initializer_list<const char *> path = {}) {
        std::vector<const char *> full{"data"};
        full.insert(full.end(), path.begin(), path.end());
        const answer a = dispatch(registry, name);
        EXPECT_EQ(a.status, NV_TELEMETRY_DISPATCH_OK) << name << " " << a.text;
        cJSON *root = a.json();
        cJSON *at = root;
        for (const char *key : full) at = at != nullptr ? cJSON_GetObjectItemCaseSensitive(at, key) : nullptr;
        std::string out = at != nullptr ? json_text(cJSON_Duplicate(at, 1)) : "";
        cJSON_Delete(root);
        return out;
    }

private:
    nv_stats_snapshot saved_{};
};

TEST_F(StatusCommands, HealthFollowsThePoolThenIncidents) {
    start(false);
    const struct {
        uint32_t avail, total;
        const char *health, *pct;
    } cases[] = {
        {4, 100, "\"critical\"", "4"}, {7, 100, "\"warning\"", "7"}, {50, 100, "\"ok\"", "50"}, {0, 0, "\"ok\"", "100"},
    };
    for (const auto &c : cases) {
        g_stats_cache.mempool_avail = c.avail;
        g_stats_cache.mempool_total = c.total;
        EXPECT_EQ(data("show health", {"health"}), c.health) << c.avail;
        EXPECT_EQ(data("show health", {"mempool_pct_free"}), c.pct) << c.avail;
    }
    EXPECT_EQ(data("show health", {"nic_drops_detected"}), "false");
    g_stats_cache.port_count = 2;
    g_stats_cache.ports[1].imissed = 3;
    EXPECT_EQ(data("show health", {"nic_drops_detected"}), "true");
    EXPECT_EQ(data("show health", {"api"}), "{\"service\":\"not_started\"}");
    nv_stats_set_detectors_enabled(false, false);
    EXPECT_EQ(data("show health", {"anomaly_z_x100"}), "");
    nv_stats_set_detectors_enabled(true, true);
    EXPECT_EQ(data("show health", {"anomaly_z_x100"}),
              "{\"mempool_pct_free\":0,\"flow_table_pct_full\":0,\"delta_imissed\":0,\"delta_rx_nombuf\":0,"
              "\"drop_rate\":0,\"eviction_rate\":0}");
}

TEST_F(StatusCommands, FlowTableAndPorts) {
    start(false);
    g_stats_cache.flowtable_capacity = 0;
    g_stats_cache.flows_active = 6554;
    EXPECT_EQ(data("show flow-table", {"capacity"}), "65536");
    EXPECT_EQ(data("show flow-table", {"pct_full"}), "10");
    EXPECT_EQ(data("show flow-table", {"hit_rate_pct"}), ""); /* no lookups yet */
    g_stats_cache.flowtable_lookups = 8;
    g_stats_cache.flowtable_hits = 3;
    EXPECT_EQ(data("show flow-table", {"hit_rate_pct"}), "37.5");

    g_stats_cache.port_count = 20;
    for (int i = 0; i < NV_STATS_PORTS; i++) g_stats_cache.ports[i].ipackets = 1000u + i;
    cJSON *ports = cJSON_Parse(data("show ports").c_str());
    ASSERT_TRUE(cJSON_IsArray(ports));
    EXPECT_EQ(cJSON_GetArraySize(ports), 16);
    EXPECT_EQ(json_text(cJSON_Duplicate(cJSON_GetArrayItem(ports, 15), 1)),
              "{\"port_id\":15,\"ipackets\":1015,\"opackets\":0,\"imissed\":0,\"rx_nombuf\":0,\"ierrors\":0,"
              "\"oerrors\":0}");
    cJSON_Delete(ports);
}

TEST_F(StatusCommands, StatisticsWithoutTheModules) {
    start(false);
    g_stats_cache.rx_packets = 42;
    g_stats_cache.input_source = NV_INPUT_SOURCE_FILE;
    const std::string all = data("show statistics");
    EXPECT_EQ(data("show statistics", {"rx_packets"}), "42");
    EXPECT_EQ(data("show statistics", {"input", "source"}), std::string("\"") + nv_input_source_name(NV_INPUT_SOURCE_FILE) + "\"");
    EXPECT_EQ(data("show statistics", {"dhcp"}), "");
    EXPECT_EQ(data("show statistics", {"dns"}), "");
    EXPECT_EQ(all.find("\"ports\""), std::string::npos); /* no user data */
    EXPECT_NE(all.find("\"bringup\":{\"inflight\":0,"), std::string::npos);
    EXPECT_EQ(data("show dhcp-plugin-stats"), "{}");
    EXPECT_EQ(data("show dns-plugin-stats"), "{}");

    nv_app_conf settings{};
    settings.nb_ports = 2;
    nv_telemetry_set_user_data(registry, &settings);
    EXPECT_EQ(data("show statistics", {"ports"}), "2");
    nv_telemetry_set_user_data(registry, nullptr);
}

/* The fixtures' blocks: 32-bit words 101… for the four lease counts of the DHCP block, then
 * 64-bit words 1, 2, … from the next offset on. */
TEST_F(StatusCommands, TheModulesBlocksAtTheirOffsets) {
    start(true);
    EXPECT_EQ(data("show dhcp-plugin-stats", {"leases"}), "{\"active\":101,\"bound\":102,\"offered\":103,\"max\":104}");
    /* offset 16 + 8 (n-1) holds n */
    EXPECT_EQ(data("show dhcp-plugin-stats", {"messages"}),
              "{\"discovers_total\":1,\"offers_total\":2,\"requests_total\":3,\"acks_total\":4,\"naks_total\":5,"
              "\"releases_total\":6,\"unicast_requests_total\":7,\"pool_exhausted_total\":12,"
              "\"ignored_other_server_total\":13,\"invalid_requests_total\":14}");
    EXPECT_EQ(data("show dhcp-plugin-stats", {"tx_failures"}), "{\"offer\":18,\"ack\":19,\"nak\":20,\"arp\":23}");
    EXPECT_EQ(data("show dhcp-plugin-stats", {"correlation"}), "{\"overwrites_total\":27,\"table_high_water\":28}");
    EXPECT_EQ(data("show dhcp-plugin-stats", {"latency_ms", "ack_to_gateway_arp", "count"}), "74");
    EXPECT_EQ(data("show dhcp-plugin-stats", {"bringup", "completed_total"}), "0");
    EXPECT_EQ(data("show dhcp-plugin-stats", {"bringup", "latest_completed"}), "[]");
    EXPECT_EQ(data("show statistics", {"bringup", "latest_completed"}), "");

    /* One journey of 20 s: above the last bound, so its bucket and percentiles have none. */
    const uint8_t mac[6] = {0x02, 0xab, 0x00, 0x00, 0x00, 0x07};
    in_addr ip{};
    inet_pton(AF_INET, "192.168.1.23", &ip);
    rte_eal_init(0, nullptr); /* the tick rate */
    const uint64_t t0 = nv_rt_tsc_now(), hz = nv_rt_tsc_hz();
    ASSERT_NE(hz, 0u);
    nv_bringup_tracker_record_discover(mac, t0);
    nv_bringup_tracker_record_offer(mac, t0 + hz / 100);
    nv_bringup_tracker_record_request(mac, t0 + hz / 50);
    nv_bringup_tracker_record_ack(mac, ip.s_addr, t0 + hz / 20);
    nv_bringup_tracker_record_gateway_arp(ip.s_addr, t0 + hz / 10);
    nv_bringup_tracker_record_dns_query(ip.s_addr, t0 + hz);
    nv_bringup_tracker_record_dns_response(ip.s_addr, 0, t0 + 20 * hz, 12);
    cJSON *latest = cJSON_Parse(data("show dhcp-plugin-stats", {"bringup", "latest_completed"}).c_str());
    ASSERT_EQ(cJSON_GetArraySize(latest), 1);
    cJSON *journey = cJSON_GetArrayItem(latest, 0);
    EXPECT_STREQ(cJSON_GetObjectItem(journey, "client_mac")->valuestring, "02:ab:00:00:00:07");
    EXPECT_STREQ(cJSON_GetObjectItem(journey, "assigned_ip")->valuestring, "192.168.1.23");
    EXPECT_EQ(cJSON_GetObjectItem(journey, "total_ms")->valuedouble, 20000);
    EXPECT_EQ(cJSON_GetObjectItem(journey, "dns_upstream_rtt_ms")->valuedouble, 12);
    cJSON_Delete(latest);
    EXPECT_EQ(data("show statistics", {"bringup", "bringup_total_ms", "p99_le_ms"}), "null");
    nv_bringup_tracker_reset();
    EXPECT_EQ(data("show dns-plugin-stats", {"rcode"}),
              "{\"NOERROR\":11,\"NXDOMAIN\":12,\"SERVFAIL\":13,\"REFUSED\":14,\"FORMERR\":15,\"OTHER\":16}");
    EXPECT_EQ(data("show dns-plugin-stats", {"pending"}), "{\"queries\":5,\"high_water\":6,\"timeouts_total\":7}");
    EXPECT_EQ(data("show dns-plugin-stats", {"latency_ms", "upstream_rtt", "max_ms"}), "19");
    EXPECT_EQ(data("show statistics", {"dhcp", "dedup_total"}), std::to_string(15 + 16 + 17));
    const double utilization = std::stod(data("show statistics", {"dhcp", "lease_utilization_pct"}));
    EXPECT_DOUBLE_EQ(utilization, 101.0 * 100.0 / 104.0);
    EXPECT_EQ(data("show statistics", {"dns", "intercepted_total"}), "1");
}

TEST_F(StatusCommands, PerWorkerRows) {
    start(false);
    uint32_t ids[NV_STATS_ROWS];
    const uint32_t visible = nv_visible_lcore_ids(ids, NV_STATS_ROWS);
    ASSERT_GT(visible, 0u);
    g_lcore_stats[ids[0]].flows_created = 77;
    cJSON *rows = cJSON_Parse(data("show per-lcore-stats").c_str());
    ASSERT_TRUE(cJSON_IsArray(rows));
    EXPECT_EQ(cJSON_GetArraySize(rows), static_cast<int>(visible));
    cJSON *first = cJSON_GetArrayItem(rows, 0);
    EXPECT_EQ(cJSON_GetObjectItem(first, "lcore_id")->valueint, static_cast<int>(ids[0]));
    EXPECT_EQ(cJSON_GetObjectItem(first, "flows_created")->valueint, 77);
    EXPECT_EQ(cJSON_GetArraySize(first), 14);
    cJSON_Delete(rows);
    g_lcore_stats[ids[0]].flows_created = 0;
}

TEST_F(StatusCommands, SubscribersAndTheCaptureLog) {
    start(false);
    g_stats_cache.subscribers_max = 0;
    EXPECT_EQ(data("show subscribers", {"pct_full"}), "");
    EXPECT_EQ(data("show subscribers", {"enrichment"}), "{\"hits\":0,\"misses\":0}");
    g_stats_cache.subscribers_active = 3;
    g_stats_cache.subscribers_max = 8;
    g_stats_cache.subscriber_enrichment_hits = 1;
    g_stats_cache.subscriber_enrichment_misses = 3;
    EXPECT_EQ(data("show subscribers", {"pct_full"}), "37");
    EXPECT_EQ(data("show subscribers", {"enrichment", "hit_rate_pct"}), "25");
    EXPECT_NE(data("show subscribers", {"publication"}).find("\"caller_limit\":"), std::string::npos);
}

TEST_F(StatusCommands, IncidentsWithoutARecorder) {
    start(false);
    nv_tel_cmd_set_incident_recorder(nullptr);
    EXPECT_EQ(data("show incidents"), "{\"error\":\"incident recorder not initialized\"}");
    EXPECT_EQ(data("show incident-latest"), "{\"error\":\"incident recorder not initialized\"}");
    const answer trigger = dispatch(registry, "trigger incident");
    EXPECT_EQ(trigger.status, NV_TELEMETRY_DISPATCH_OK);
    EXPECT_EQ(member(trigger, {"error"}),
              "{\"code\":\"INCIDENT_RECORDER_UNAVAILABLE\",\"message\":\"incident recorder not initialized\"}");
}

TEST_F(StatusCommands, AManualIncidentThroughTheCommands) {
    start(false);
    nv_incident_recorder *recorder = nv_incident_recorder_init(30, true);
    ASSERT_NE(recorder, nullptr);
    nv_tel_cmd_set_incident_recorder(recorder);
    EXPECT_EQ(data("show incident-latest"), "{\"error\":\"no incidents recorded\"}");
    EXPECT_EQ(data("show incidents", {"events"}), "[]");
    nv_stats_snapshot sample{};
    sample.mempool_total = 100;
    sample.mempool_avail = 50;
    for (uint64_t t = 1; t <= 30; t++) nv_incident_recorder_sample(recorder, &sample, 1000 + 100 * t, 0, 0, 0);

    EXPECT_EQ(data("trigger incident"), "{\"triggered\":true}");
    EXPECT_EQ(data("trigger incident"), "{\"triggered\":false,\"reason\":\"incident already active\"}");
    g_stats_cache.mempool_total = 100;
    g_stats_cache.mempool_avail = 50;
    EXPECT_EQ(data("show health", {"health"}), "\"warning\"");
    EXPECT_EQ(data("show health", {"incident_active"}), "true");
    EXPECT_EQ(data("show incidents", {"active"}), "true");
    EXPECT_EQ(data("show incidents", {"cooldown_sec"}), "30");
    EXPECT_EQ(data("show incidents", {"count_by_type"}),
              "{\"nic_drop\":0,\"mempool_critical\":0,\"flow_table_pressure\":0,\"manual\":1}");
    EXPECT_EQ(data("show incident-latest", {"n_samples"}), "30");
    cJSON *samples = cJSON_Parse(data("show incident-latest", {"samples"}).c_str());
    EXPECT_EQ(cJSON_GetArraySize(samples), 20);
    EXPECT_EQ(json_text(cJSON_Duplicate(cJSON_GetArrayItem(samples, 0), 1)),
              "{\"ts\":1100,\"mempool_pct_free\":50,\"imissed_delta\":0,\"dropped_delta\":0}");
    cJSON_Delete(samples);

    for (uint64_t t = 31; t <= 130; t++) nv_incident_recorder_sample(recorder, &sample, 1000 + 100 * t, 0, 0, 0);
    EXPECT_EQ(data("show incidents", {"active"}), "false");
    EXPECT_EQ(data("show incidents", {"events"}),
              "[{\"id\":1,\"type\":\"MANUAL\",\"severity\":\"info\",\"root_cause\":\"manual_trigger\","
              "\"start_ms\":4000,\"duration_ms\":10000}]");
    EXPECT_EQ(data("show incident-latest", {"end_ms"}), "14000");
    EXPECT_EQ(data("show health", {"health"}), "\"ok\"");
    EXPECT_EQ(data("show incidents", {"total_incidents"}), "1");

    nv_incident_recorder *off = nv_incident_recorder_init(30, false);
    nv_tel_cmd_set_incident_recorder(off);
    EXPECT_EQ(data("trigger incident"), "{\"triggered\":false,\"reason\":\"incident recorder disabled\"}");
    nv_tel_cmd_set_incident_recorder(nullptr);
    nv_incident_recorder_free(off);
    nv_incident_recorder_free(recorder);
}

uint64_t g_received = 0, g_dropped = 0;
void file_counters(nv_input_counters *out) {
    out->source = NV_INPUT_SOURCE_FILE;
    out->received_total = g_received;
    out->dropped_total = g_dropped;
}

TEST_F(StatusCommands, TheCaptureLog) {
    start(false);
    nv_stats_set_input_provider(file_counters);
    g_received = 1000;
    nv_stats_aggregate(0);
    g_received = 2000;
    g_dropped = 100;
    nv_stats_aggregate(0);
    nv_stats_set_input_provider(nullptr);
    cJSON *entries = cJSON_Parse(data("show log", {"entries"}).c_str());
    ASSERT_GE(cJSON_GetArraySize(entries), 1);
    cJSON *last = cJSON_GetArrayItem(entries, cJSON_GetArraySize(entries) - 1);
    cJSON_DeleteItemFromObject(last, "time_ms"); /* clock readings */
    cJSON_DeleteItemFromObject(last, "window_ms");
    EXPECT_EQ(json_text(cJSON_Duplicate(last, 1)),
              "{\"level\":\"warning\",\"topic\":\"capture\",\"state\":\"lossy\",\"input_source\":\"file\","
              "\"loss_ppm\":100000,\"window_received\":1000,\"window_dropped\":100,\"message\":"
              "\"Capture lossy: 10.00% of packets in the last minute were dropped (file: 100 of 1000); counts and app "
              "names may be incomplete\"}");
    cJSON_Delete(entries);
    const answer small = dispatch(registry, "show log", nullptr, 120);
    EXPECT_EQ(small.status, NV_TELEMETRY_DISPATCH_OK);
    EXPECT_EQ(member(small, {"error", "code"}), "\"RESPONSE_TOO_LARGE\"");
}

} /* namespace */
