/*
 * The engine's metrics page: read by promtool and prometheus_client, with the conditional
 * families left out when their source is absent, and after a replay its counters equal the
 * capture's as capinfos and tshark count them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_test_support.h"
#include "metrics/engine_metrics_format.h"
#include "nv/nv_bringup.h"
#include "nv/nv_prom.h"
#include "nv/nv_rt.h"
#include "nv/nv_stats.h"
#include "nv/rte_eal.h"
#include "prom_page_check.h"
#include "support/oracle.h"

using namespace nv_test;

namespace {

std::string render_page(const nv_incident_recorder *recorder = nullptr) {
    std::vector<char> buf((1 << 20) + 2);
    size_t len = 0;
    EXPECT_EQ(nv_prometheus_render(buf.data(), buf.size(), recorder, &len), 0);
    return std::string(buf.data(), len);
}

bool has_line_starting(const std::string &page, const std::string &prefix) {
    return page.find("\n" + prefix) != std::string::npos || page.rfind(prefix, 0) == 0;
}

/* The start time is whole seconds, a point and exactly six digits. */
bool start_time_has_microseconds(const std::string &page) {
    const std::string name = "\nnvengine_start_time_seconds ";
    const size_t at = page.find(name);
    if (at == std::string::npos) return false;
    const size_t begin = at + name.size();
    const size_t end = page.find('\n', begin);
    const std::string value = page.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    const size_t point = value.find('.');
    if (end == std::string::npos || point == std::string::npos || point == 0 || value.size() - point - 1 != 6)
        return false;
    for (size_t i = 0; i < value.size(); i++)
        if (i != point && (value[i] < '0' || value[i] > '9')) return false;
    return true;
}

} /* namespace */

TEST(EngineMetrics, PageWithoutPluginsOrTable) {
    nv_stats_set_runtime_context(nullptr, 0, nullptr, nullptr);
    nv_stats_init();
    g_lcore_stats[0].tx_deferred_queue_depth = 3;
    nv_stats_aggregate(0);
    const std::string page = render_page();
    g_lcore_stats[0] = nv_lcore_stats{};
    check_prometheus_page(page);
    for (const char *absent : {"nvengine_policy_", "nvengine_dhcp_", "nvengine_dns_", "nvengine_flowtable_pct_full",
                               "nvengine_incident", "nvengine_mempool_pct_free", "nvengine_cpu_usage_percent{"})
        EXPECT_FALSE(has_line_starting(page, absent) || page.find("# HELP " + std::string(absent)) != std::string::npos)
            << absent;
    EXPECT_FALSE(has_line_starting(page, "nvengine_lcore_rx_packets_total{"));
    EXPECT_TRUE(has_line_starting(page, "nvengine_lcore_tx_deferred_queue_depth{lcore=\"0\"} 3"));
    EXPECT_TRUE(has_line_starting(page, "# TYPE nvengine_plugin_enabled gauge"));
    EXPECT_TRUE(start_time_has_microseconds(page)) << page;
    EXPECT_TRUE(has_line_starting(page, "nvengine_input_received_total{source=\"nic\"} 0"));
}

TEST(EngineMetrics, DetectorIncidentAndBringupFamiliesCarryTheirState) {
    rte_eal_init(0, nullptr);
    nv_stats_set_runtime_context(nullptr, 0, nullptr, nullptr);
    nv_stats_init();
    nv_welford_set_warmup(5);
    nv_linear_reg_set_config(5, 60000);
    for (uint32_t i = 0; i < 12; i++) {
        g_stats_cache.mempool_total = 100;
        g_stats_cache.mempool_avail = 90 - i;
        nv_stats_sample_detectors(1000 + i * 100u);
    }
    uint32_t scores[NV_WELFORD_METRICS];
    nv_stats_get_anomaly_scores(scores, NV_WELFORD_METRICS);
    int64_t pool = 0;
    nv_stats_get_forecasts(&pool, nullptr);
    ASSERT_GT(scores[NV_WELFORD_MEMPOOL_PCT_FREE], 0u);
    ASSERT_GT(pool, 0);

    nv_incident_recorder *recorder = nv_incident_recorder_init(30, true);
    nv_incident_recorder_manual_trigger(recorder);

    const uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
    const uint64_t hz = nv_rt_tsc_hz(), start = nv_rt_tsc_now();
    nv_bringup_tracker_record_discover(mac, start);
    nv_bringup_tracker_record_ack(mac, 0x0100000a, start + hz / 10);
    nv_bringup_tracker_record_dns_query(0x0100000a, start + hz / 5);
    nv_bringup_tracker_record_dns_response(0x0100000a, 0, start + hz * 12, 0); /* 12 s: the open last bucket */
    nv_stats_aggregate(0);

    const std::string page = render_page(recorder);
    nv_incident_recorder_free(recorder);
    nv_welford_set_warmup(3000);
    nv_linear_reg_set_config(100, 60000);
    const auto samples = check_prometheus_page(page);
    EXPECT_EQ(samples.at(R"(nvengine_anomaly_zscore{metric="mempool_pct_free"})"),
              scores[NV_WELFORD_MEMPOOL_PCT_FREE] / 100.0);
    EXPECT_EQ(samples.at("nvengine_forecast_mempool_exhaust_sec{}"), static_cast<double>(pool));
    EXPECT_EQ(samples.at(R"(nvengine_incidents_total{type="manual"})"), 1);
    EXPECT_EQ(samples.at(R"(nvengine_incidents_total{type="nic_drop"})"), 0);
    EXPECT_EQ(samples.at("nvengine_incident_active{}"), 1);
    EXPECT_EQ(samples.at("nvengine_incidents_all_time_total{}"), 1);
    EXPECT_EQ(samples.at("nvengine_client_bringup_completed_total{}"), 1);
    EXPECT_EQ(samples.at(R"(nvengine_client_bringup_total_ms_bucket{le="10000"})"), 0);
    EXPECT_EQ(samples.at(R"(nvengine_client_bringup_total_ms_bucket{le="+Inf"})"), 1);
    EXPECT_EQ(samples.count(R"(nvengine_client_bringup_total_ms_bucket{le="15000"})"), 0u);
    nv_stats_init();
}

TEST(EngineMetrics, ValueFormsAndHistogramBounds) {
    std::vector<char> buf(1 << 16);
    nv_prom_writer w{};
    prom_writer_init(&w, buf.data(), 0, static_cast<int32_t>(buf.size()), nullptr);
    prom_family(&w, "z", "gauge", "z-score");
    prom_family(&w, "cpu", "gauge", "cpu");
    prom_family(&w, "p", "counter", "per plug-in");
    prom_x100(&w, "z", "metric", "drop_rate", 250);
    prom_x100(&w, "cpu", nullptr, nullptr, 1207);
    prom_append_plugin_sample(&w, "p", "classify", "we\"ird\\id\n", 1);
    nv_latency_histogram h{};
    h.count = 5;
    h.sum_ms = 70000;
    h.buckets[0] = 1;
    h.buckets[10] = 2;
    h.buckets[11] = 2; /* journeys above 10000 ms */
    const uint32_t bounds[11] = {50, 100, 250, 500, 1000, 1500, 2000, 3000, 5000, 8000, 10000};
    prom_append_histogram(&w, "b_ms", "bring-up", h, bounds, 11);
    const std::string text(buf.data(), static_cast<size_t>(w.length));
    EXPECT_NE(text.find("z{metric=\"drop_rate\"} 2.50\n"), std::string::npos);
    EXPECT_NE(text.find("cpu 12.07\n"), std::string::npos);
    EXPECT_NE(text.find("p{main_stage=\"classify\",plugin=\"we\\\"ird\\\\id\\n\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("b_ms_bucket{le=\"10000\"} 3\nb_ms_bucket{le=\"+Inf\"} 5\nb_ms_sum 70000\nb_ms_count 5\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("le=\"15000\""), std::string::npos);
    const auto samples = check_prometheus_page(text);
    EXPECT_EQ(samples.at(R"(p{main_stage="classify",plugin="we\"ird\\id\n"})"), 1);
}

namespace {

constexpr uint8_t S = 0x02, A = 0x10, F = 0x01;

uint64_t capinfos_count(const std::string &file) {
    const std::string out = run_command("capinfos -M -c '" + file + "' 2>&1");
    const size_t at = out.find("Number of packets:");
    return at == std::string::npos ? 0 : std::stoull(out.substr(at + 18));
}

} /* namespace */

TEST_F(CaptureRun, ReplayPageCountsEqualTheCapture) {
    NV_NEED_ORACLE(nvtest::have_program("capinfos") && nvtest::have_program("tshark"), "capinfos and tshark");
    const uint32_t c = v4(10, 0, 0, 1), s = v4(10, 0, 0, 2), d = v4(10, 0, 0, 3);
    /* Three conversations at the start, then a late one: the idle ones expire in between. */
    std::vector<raw_record> records = {
        {100, tcp4(c, s, 40000, 80, S, 0)},     {100, tcp4(s, c, 80, 40000, S | A, 0)},
        {100, tcp4(c, s, 40000, 80, A, 200)},   {101, tcp4(c, s, 40000, 80, F | A, 0)},
        {101, udp4(c, d, 5353, 53, 40)},        {101, udp4(d, c, 53, 5353, 90)},
        {102, udp4(c, d, 6000, 6001, 10)},      {2000, udp4(c, d, 7000, 7001, 30)},
        {2000, udp4(d, c, 7001, 7000, 30)},     {2010, udp4(c, d, 7000, 7001, 30)},
        {2020, udp4(d, c, 7001, 7000, 30)},
    };
    const std::string file = write_pcap(dir / "replay.pcap", 1, records);
    nv_stats_init();
    testing::internal::CaptureStderr();
    ASSERT_EQ(nv_pcap_process_file(file.c_str()), static_cast<int64_t>(records.size()));
    testing::internal::GetCapturedStderr();
    nv_stats_aggregate(nv_flow_table_active_count(nv_pcap_get_flow_table()));
    const auto samples = check_prometheus_page(render_page());

    const auto conversations = tshark_conversations(file);
    /* Each conversation is keyed in both directions. */
    const double tcp_udp_conversations = static_cast<double>(conversations.size() / 2);
    EXPECT_EQ(samples.at("nvengine_rx_packets_total{}"), static_cast<double>(capinfos_count(file)));
    EXPECT_EQ(samples.at("nvengine_flows_created_total{}"), tcp_udp_conversations);
    EXPECT_GT(samples.at("nvengine_flows_expired_total{}"), 0);
    EXPECT_EQ(samples.at("nvengine_flows_expired_total{}"), samples.at("nvengine_flowtable_expirations_total{}"));
    EXPECT_EQ(samples.at("nvengine_input_received_total{source=\"file\"}"), static_cast<double>(records.size()));
    EXPECT_EQ(samples.at("nvengine_dropped_packets_total{}"), 0);
    EXPECT_GT(samples.at("nvengine_flowtable_capacity{}"), 0);
    EXPECT_EQ(samples.count("nvengine_flowtable_pct_full{}"), 1u);
}
