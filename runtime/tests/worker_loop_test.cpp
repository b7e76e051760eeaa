/* Worker loop: flow timeouts, the capture clock's schedules, long frames, the inline loop. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture_test_support.h"
#include "nv/nv_app_conf.h"
#include "nv/nv_dpi.h"
#include "nv/nv_stats.h"
#include "nv/rte_eal.h"

using namespace nv_test;
using testing::HasSubstr;

TEST(FlowTimeouts, DefaultsAndTierMapping) {
    const std::tuple<uint32_t, uint32_t, uint64_t> cases[] = {
        {0, 0, 300}, {1, 0, 10}, {2, 0, 3600}, {7, 0, 300}, {1, 42, 42}};
    for (const auto &[tier, seconds, expected] : cases)
        EXPECT_EQ(nv_flow_timeout_ns_from_config(tier, seconds), expected * 1000000000ull) << tier << "/" << seconds;

    nv_dpi_set_flow_timeout_ns_for_tier(5, 7);
    EXPECT_EQ(nv_dpi_get_flow_timeout_ns_for_tier(0), 7u);
    EXPECT_EQ(nv_dpi_get_flow_timeout_ns(), 7u);
    EXPECT_EQ(nv_dpi_get_flow_timeout_ns_for_tier(9), 7u);
    nv_dpi_set_flow_timeout_ns_for_tier(2, 0);
    EXPECT_EQ(nv_dpi_get_flow_timeout_ns_for_tier(2), 3600000000000ull);
    nv_dpi_set_flow_timeout_ns(0);
    EXPECT_EQ(nv_dpi_get_flow_timeout_ns(), 300000000000ull);
}

TEST(WorkerLoop, TxDeferCapacity) {
    const std::pair<uint16_t, uint16_t> cases[] = {{0, 256},   {1000, 256},  {4096, 1024},
                                                   {512, 512}, {1024, 1024}, {1, 1}};
    for (const auto &[size, expected] : cases) EXPECT_EQ(nv_dpi_tx_defer_capacity(size), expected) << size;
}

TEST_F(CaptureRun, UpdateTicksCatchUpFourTimesThenRealign) {
    g_pcap_update_interval_ms.store(60000);
    pcap_advance_ticks(125000);
    EXPECT_EQ(g_pcap_clock.next_flowlog_tick_ms, 180000u);
    pcap_advance_ticks(500000); /* emits 180000, 240000, 300000, 360000 */
    EXPECT_EQ(g_pcap_clock.next_flowlog_tick_ms, 540000u);
    EXPECT_EQ(nv_flow_table_current_time_ms(nv_pcap_get_flow_table()), 500000u);
    g_pcap_update_interval_ms.store(0);
}

TEST_F(CaptureRun, CaptureTimeGoingBackwardsReschedulesEveryScan) {
    pcap_advance_ticks(10000);
    EXPECT_EQ(g_pcap_clock.next_expire_tick_ms[0], 15000u);
    EXPECT_EQ(g_pcap_clock.next_expire_tick_ms[1], 11000u);
    EXPECT_EQ(g_pcap_clock.next_expire_tick_ms[2], 310000u);
    pcap_advance_ticks(4000);
    EXPECT_EQ(g_pcap_clock.next_expire_tick_ms[0], 9000u);
    EXPECT_EQ(g_pcap_clock.next_expire_tick_ms[1], 5000u);
    EXPECT_EQ(g_pcap_clock.next_expire_tick_ms[2], 304000u);
    /* A jump of an hour runs at most four tier-1 scans, then the next is an interval ahead. */
    pcap_advance_ticks(3604000);
    EXPECT_EQ(g_pcap_clock.next_expire_tick_ms[1], 3605000u);
}

TEST_F(CaptureRun, ReplayedFlowsExpireOnPacketTime) {
    /* One UDP exchange at t=100 s, then an unrelated frame 400 s later: the idle timeout (300 s) passed. */
    const bytes a = ethernet(ipv4(v4(10, 0, 0, 1), v4(10, 0, 0, 2), 17, udp(1000, 53, 4)), 0x0800);
    const bytes b = ethernet(ipv4(v4(10, 0, 0, 3), v4(10, 0, 0, 4), 17, udp(2000, 53, 4)), 0x0800);
    const std::string path = write_pcap(dir / "t.pcap", 1, {{100, a}, {101, a}, {501, b}, {520, b}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_pcap_process_file(path.c_str()), 4);
    testing::internal::GetCapturedStderr();
    const auto flows = table_flows(nv_pcap_get_flow_table());
    EXPECT_EQ(flows.count("17 10.0.0.1:1000 <-> 10.0.0.2:53"), 0u);
    ASSERT_EQ(flows.count("17 10.0.0.3:2000 <-> 10.0.0.4:53"), 1u);
    EXPECT_EQ(flows.at("17 10.0.0.3:2000 <-> 10.0.0.4:53").packets, 2u);
}

TEST_F(CaptureRun, FramesAbove65535BytesCountTheirFullLength) {
    /* Loopback MTU 65536 and snap lengths of 262144 give frames the 16-bit fields cannot hold. */
    bytes big = ethernet(ipv4(v4(10, 0, 0, 1), v4(10, 0, 0, 2), 17, udp(1000, 53, 64000)), 0x0800);
    big.resize(70000, 'p');
    const bytes small = ethernet(ipv4(v4(10, 0, 0, 1), v4(10, 0, 0, 2), 17, udp(1000, 53, 10)), 0x0800);
    const std::string path = write_pcap(dir / "big.pcap", 1, {{1, big}, {1, small, 131072}, {1, small}});
    const uint64_t rx_before = g_lcore_stats[0].rx_bytes;
    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_pcap_process_file(path.c_str()), 3);
    testing::internal::GetCapturedStderr();
    const auto flows = table_flows(nv_pcap_get_flow_table());
    ASSERT_EQ(flows.count("17 10.0.0.1:1000 <-> 10.0.0.2:53"), 1u);
    const uint64_t expected = 70000 + 131072 + small.size();
    EXPECT_EQ(flows.at("17 10.0.0.1:1000 <-> 10.0.0.2:53").bytes, expected);
    EXPECT_EQ(pcap_read(g_pcap_conf.bytes_processed), expected);
    EXPECT_EQ(pcap_read(g_pcap_conf.bytes_captured), 70000 + 2 * small.size());
    EXPECT_EQ(g_lcore_stats[0].rx_bytes - rx_before, expected);
}

TEST_F(CaptureRun, UnparsedFramesAreProcessedButNotInspected) {
    const bytes arp = ethernet(bytes(28, 0), 0x0806);
    const bytes ok = ethernet(ipv4(v4(10, 0, 0, 1), v4(10, 0, 0, 2), 1, icmp_echo(8)), 0x0800);
    const std::string path = write_pcap(dir / "mixed.pcap", 1, {{1, arp}, {1, ok}, {1, bytes(20, 0)}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_pcap_process_file(path.c_str()), 3);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Processed 3 packets (1 parsed)"));
    EXPECT_EQ(pcap_read(g_pcap_conf.packets_processed), 3u);
    EXPECT_EQ(pcap_read(g_pcap_conf.packets_inspected), 1u);
}

namespace {

class InlineWorker : public testing::Test {
protected:
    void SetUp() override {
        reset_plugin_runtime();
        g_config.max_flows = 64;
        g_config.hash_buckets = 0;
        g_config.buffer_ring_bytes = 256;
        conf_ = nv_app_conf{};
        conf_.nb_ports = 2;
        conf_.ports[0] = {0, 1, 1, 0, 0, 1, {}, 0, {}};
        conf_.ports[1] = {1, 1, 1, 0, 0, 1, {}, 0, {}};
        conf_.tx_defer_ring_size = 1000;
        conf_.running = 1;
    }
    void TearDown() override { reset_plugin_runtime(); }

    /* Runs the loop on a thread that is lcore 0 of a one-lcore process. */
    int run_on_lcore(nv_app_conf *conf) {
        int rc = 0;
        std::thread worker([&] {
            const char *argv[] = {"test", "-l", "0"};
            rte_eal_init(3, const_cast<char **>(argv));
            rc = nv_dpi_loop(conf);
            rte_eal_cleanup();
        });
        worker.join();
        return rc;
    }

    nv_app_conf conf_{};
};

} /* namespace */

TEST_F(InlineWorker, StartFailuresAndSkipsSetTheStartState) {
    testing::internal::CaptureStderr();
    nv_app_conf one_port = conf_;
    one_port.nb_ports = 1;
    EXPECT_EQ(run_on_lcore(&one_port), -1);
    EXPECT_EQ(g_lcore_start_state[0], NV_LCORE_FAILED);

    nv_app_conf no_queues = conf_;
    no_queues.ports[1].nb_tx_queues = 0;
    EXPECT_EQ(run_on_lcore(&no_queues), 0);
    EXPECT_EQ(g_lcore_start_state[0], NV_LCORE_SKIPPED);

    EXPECT_EQ(run_on_lcore(&conf_), -1); /* no inline flow table yet */
    EXPECT_EQ(g_lcore_start_state[0], NV_LCORE_FAILED);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("ERR engine: DPI requires 2 ports (LAN and WAN), got 1"));
    EXPECT_THAT(log, HasSubstr("INFO worker0: Skipping lcore beyond the PMD RX/TX queue limit"));
    EXPECT_THAT(log, HasSubstr("ERR worker0: Flow table not initialized - call nv_dpi_init_flow_table() first"));
    nv_plugin_runtime_cleanup();
}

TEST_F(InlineWorker, PollsUntilStoppedThenFlushesAndCleansUp) {
    nv_running_config_cleanup();
    g_running_config.valid = 1;
    testing::internal::CaptureStderr();
    /* The main lcore is also the engine's control thread: start-up, the loop's periodic ticks
     * and clean-up all run on it. */
    int rc = -2, cleanup_rc = -2;
    uint32_t active_before_flush = 0, active_after_flush = 1;
    bool table_released = false;
    std::thread engine([&] {
        ASSERT_EQ(nv_plugin_runtime_discover_from_json(), 0);
        ASSERT_EQ(nv_dpi_init_flow_table(), 0);
        EXPECT_EQ(nv_dpi_init_flow_table(), 0); /* already there: a warning */
        nv_flow_table *table = nv_dpi_get_flow_table();
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(nv_plugin_runtime_activate_with_flow_table(table), 0);
        ASSERT_EQ(nv_plugin_runtime_bringup_first_image(nullptr), 0);
        nv_ip_addr a{}, b{};
        a.version = b.version = 4;
        a.addr[3] = 1;
        b.addr[3] = 2;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t now_ns =
            static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
        nv_flow_lookup_result r = nv_flow_lookup_ipaddr(table, &a, &b, 1, 2, 17, 60, now_ns);
        ASSERT_NE(r.flow, nullptr);
        nv_flow_release(table, r.flow);

        const char *argv[] = {"test", "-l", "0"};
        rte_eal_init(3, const_cast<char **>(argv));
        rc = nv_dpi_loop(&conf_);
        rte_eal_cleanup();
        active_before_flush = nv_flow_table_active_count(table);
        nv_dpi_quiesce_and_flush();
        active_after_flush = nv_flow_table_active_count(table);
        cleanup_rc = nv_dpi_cleanup();
        table_released = nv_dpi_get_flow_table() == nullptr;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!nv_dpi_lcore_polling(0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(nv_dpi_lcore_polling(0));
    EXPECT_EQ(g_tx_defer_queues[0][0].capacity, 256u);
    __atomic_store_n(&conf_.running, 0, __ATOMIC_RELEASE);
    engine.join();
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(nv_dpi_lcore_polling(0));
    EXPECT_EQ(active_before_flush, 1u);
    EXPECT_EQ(active_after_flush, 0u);
    EXPECT_EQ(cleanup_rc, 0);
    EXPECT_TRUE(table_released);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("WARNING engine: Flow table already initialized"));
    EXPECT_THAT(log, HasSubstr("INFO worker0: RTC Pipeline: RX → PARSE → FLOW LOOKUP → CLASSIFY"));
    EXPECT_THAT(log, HasSubstr("INFO worker0: Exiting RTC DPI loop"));
    EXPECT_THAT(log, HasSubstr("DPI cleanup: subscriber cleanup complete"));
}
