/*
 * Statistics: input health thresholds and its one-minute window, the health log, the process
 * status line parser, process figures against ps, per-CPU load, the decimal-unit texts, the
 * periodic line and the dump.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "nv/nv_stats.h"
#include "support/oracle.h"

namespace {

uint64_t g_received, g_dropped;

void file_counters(nv_input_counters *out) {
    out->source = NV_INPUT_SOURCE_FILE;
    out->received_total = g_received;
    out->dropped_total = g_dropped;
}

class Stats : public testing::Test {
protected:
    void SetUp() override {
        nv_stats_set_input_provider(nullptr);
        nv_stats_set_runtime_context(nullptr, 0, nullptr, nullptr);
        nv_stats_init();
    }
    void TearDown() override { nv_stats_set_input_provider(nullptr); }
};

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

} /* namespace */

TEST(InputHealth, ThresholdsAndLoss) {
    struct Case {
        uint32_t from, ppm, to;
    } cases[] = {
        {NV_INPUT_HEALTH_CLEAN, 4999, NV_INPUT_HEALTH_CLEAN},    {NV_INPUT_HEALTH_CLEAN, 5000, NV_INPUT_HEALTH_LOSSY},
        {NV_INPUT_HEALTH_LOSSY, 4500, NV_INPUT_HEALTH_LOSSY},    {NV_INPUT_HEALTH_LOSSY, 3999, NV_INPUT_HEALTH_CLEAN},
        {NV_INPUT_HEALTH_LOSSY, 100000, NV_INPUT_HEALTH_LOSSY},  {NV_INPUT_HEALTH_LOSSY, 100001, NV_INPUT_HEALTH_SEVERE},
        {NV_INPUT_HEALTH_SEVERE, 80000, NV_INPUT_HEALTH_SEVERE}, {NV_INPUT_HEALTH_SEVERE, 79999, NV_INPUT_HEALTH_LOSSY},
        {NV_INPUT_HEALTH_SEVERE, 3999, NV_INPUT_HEALTH_CLEAN},   {NV_INPUT_HEALTH_CLEAN, 1000000, NV_INPUT_HEALTH_SEVERE},
    };
    for (const Case &c : cases) EXPECT_EQ(nv_input_health_next(c.from, c.ppm), c.to) << c.from << " " << c.ppm;
    EXPECT_EQ(nv_input_loss_ppm(0, 5), 0u);
    EXPECT_EQ(nv_input_loss_ppm(100, 100), 1000000u);
    EXPECT_EQ(nv_input_loss_ppm(100, 250), 1000000u);
    EXPECT_EQ(nv_input_loss_ppm(3, 1), 333333u);
    EXPECT_EQ(nv_input_loss_ppm(1ull << 63, 1ull << 62), 500000u); /* no overflow in the product */
    EXPECT_STREQ(nv_input_source_name(7), "nic");
    EXPECT_STREQ(nv_input_source_name(2), "af_packet");
    EXPECT_STREQ(nv_input_health_name(9), "clean");
}

TEST_F(Stats, WindowKeepsSamplesASecondApartAndSpansAMinute) {
    nv_stats_snapshot s{};
    s.input_received_total = 100;
    nv_stats_fold_input_window(&s, 10000);
    EXPECT_EQ(s.input_window_ms, 0u);
    s.input_received_total = 150;
    s.input_dropped_total = 5;
    nv_stats_fold_input_window(&s, 10400); /* 400 ms later: nothing stored, same base */
    EXPECT_EQ(s.input_window_ms, 400u);
    EXPECT_EQ(s.input_window_received, 50u);
    EXPECT_EQ(s.input_window_dropped, 5u);

    s.input_received_total = 10;
    nv_stats_fold_input_window(&s, 10500); /* the input restarted: a fresh window */
    EXPECT_EQ(s.input_window_ms, 0u);
    EXPECT_EQ(s.input_window_received, 0u);

    uint64_t now = 20000;
    for (int i = 0; i < 700; i++, now += 100) {
        s.input_received_total += 10;
        nv_stats_fold_input_window(&s, now);
    }
    EXPECT_GE(s.input_window_ms, 60000u);
    EXPECT_LE(s.input_window_ms, 61000u);
    EXPECT_EQ(s.input_window_received, s.input_window_ms / 10);
}

TEST_F(Stats, HealthChangeIsLoggedOnce) {
    g_received = 1000;
    g_dropped = 0;
    nv_stats_set_input_provider(file_counters);
    nv_stats_aggregate(0);
    EXPECT_EQ(nv_stats_get()->input_state, NV_INPUT_HEALTH_CLEAN);
    g_received = 2000;
    g_dropped = 100; /* 10 % of the window's packets */
    testing::internal::CaptureStderr();
    nv_stats_aggregate(0);
    nv_stats_aggregate(0);
    const std::string log = testing::internal::GetCapturedStderr();
    const char *message = "Capture lossy: 10.00% of packets in the last minute were dropped (file: 100 of 1000); "
                          "counts and app names may be incomplete";
    EXPECT_EQ(count_of(log, std::string("WARNING engine: ") + message), 1u) << log;
    nv_stats_input in{};
    nv_stats_get_input(&in);
    EXPECT_EQ(in.state, NV_INPUT_HEALTH_LOSSY);
    EXPECT_EQ(in.loss_ppm, 100000u);
    EXPECT_EQ(in.source, NV_INPUT_SOURCE_FILE);
    nv_stats_input_log_entry entries[4];
    ASSERT_EQ(nv_stats_input_log(entries, 4), 1u);
    EXPECT_STREQ(entries[0].message, message);
    EXPECT_EQ(entries[0].window_received, 1000u);
}

TEST_F(Stats, NoPortsNoProviderStaysQuiet) {
    nv_stats_aggregate(3);
    nv_stats_aggregate(3);
    const nv_stats_snapshot *s = nv_stats_get();
    EXPECT_STREQ(nv_input_source_name(s->input_source), "nic");
    EXPECT_EQ(s->input_received_total, 0u);
    EXPECT_EQ(s->input_state, NV_INPUT_HEALTH_CLEAN);
    EXPECT_EQ(s->flows_active, 3u);
    const uint16_t ids[20] = {};
    nv_stats_set_runtime_context(nullptr, 20, ids, nullptr);
    nv_stats_aggregate(0);
    EXPECT_EQ(nv_stats_get()->port_count, 16u);
}

TEST(ProcStat, ParsesTheLineAfterTheLastParen) {
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 111 222 13 14 15 16 17 18 19 4096 77 21\n";
    struct Case {
        std::string line;
        int rc;
        uint64_t utime, vsize, rss;
    } cases[] = {
        {"42 (nv-dpi)" + tail, 0, 111, 4096, 77},
        {"42 (a) b) (c)" + tail, 0, 111, 4096, 77}, /* ") " inside the name */
        {"42 (nv-dpi" + tail, -1, 0, 0, 0},
        {"42 (nv-dpi)", -1, 0, 0, 0},
        {"42 (x) S 1 2 3", -1, 0, 0, 0},
        {"42 (x) S 1 2 3 4 5 6 7 8 9 10 -5 222 13 14 15 16 17 18 19 99999999999999999999999 x 21", 0, 0, UINT64_MAX, 0},
    };
    for (const Case &c : cases) {
        uint64_t utime = 9, stime = 9, vsize = 9, rss = 9;
        ASSERT_EQ(nv_parse_proc_stat_buf(c.line.data(), c.line.size(), &utime, &stime, &vsize, &rss), c.rc) << c.line;
        if (c.rc != 0) continue;
        EXPECT_EQ(utime, c.utime) << c.line;
        EXPECT_EQ(vsize, c.vsize) << c.line;
        EXPECT_EQ(rss, c.rss) << c.line;
    }
}

TEST_F(Stats, ProcessFiguresAgreeWithPs) {
    NV_NEED_ORACLE(nvtest::have_program("ps"), "ps");
    uint32_t cpu = 0;
    uint64_t rss = 0, vsz = 0;
    ASSERT_EQ(nv_stats_read_process_resources(&cpu, &rss, &vsz), 0);
    EXPECT_EQ(cpu, 0u) << "the first reading has nothing to compare with";
    char command[64];
    std::snprintf(command, sizeof command, "ps -o rss=,vsz= -p %d", static_cast<int>(getpid()));
    FILE *p = popen(command, "r");
    ASSERT_NE(p, nullptr);
    unsigned long ps_rss_kib = 0, ps_vsz_kib = 0;
    ASSERT_EQ(std::fscanf(p, "%lu %lu", &ps_rss_kib, &ps_vsz_kib), 2);
    pclose(p);
    const double rss_kib = static_cast<double>(rss) / 1024, vsz_kib = static_cast<double>(vsz) / 1024;
    EXPECT_NEAR(rss_kib, static_cast<double>(ps_rss_kib), static_cast<double>(ps_rss_kib) * 0.1);
    EXPECT_NEAR(vsz_kib, static_cast<double>(ps_vsz_kib), static_cast<double>(ps_vsz_kib) * 0.1);

    volatile uint64_t spin = 0;
    for (int i = 0; i < 20000000; i++) spin = spin + static_cast<uint64_t>(i);
    usleep(20000);
    ASSERT_EQ(nv_stats_read_process_resources(&cpu, &rss, &vsz), 0);
    EXPECT_GT(cpu, 0u);
}

TEST_F(Stats, PerCpuLoadFromProcStat) {
    nv_stats_aggregate(0);
    EXPECT_EQ(nv_stats_get()->cpu_count, 0u) << "the first reading only stores";
    usleep(50000);
    nv_stats_aggregate(0);
    const nv_stats_snapshot *s = nv_stats_get();
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_EQ(s->cpu_count, static_cast<uint16_t>(cpus < 16 ? cpus : 16));
    for (uint16_t i = 0; i < s->cpu_count; i++) EXPECT_LE(s->cpu_busy_x100[i], 10000u);
}

TEST(PrettyPrint, DecimalUnits) {
    char a[32], b[32];
    EXPECT_STREQ(throughput_pretty_print(125000, a, sizeof a), "1.00 Mbps");
    EXPECT_STREQ(throughput_pretty_print(100, a, sizeof a), "800 bps");
    EXPECT_STREQ(pkt_rate_pretty_print(999, a, sizeof a), "999 pps");
    EXPECT_STREQ(pkt_rate_pretty_print(999999, a, sizeof a), "1000.00 Kpps");
    EXPECT_STREQ(pkt_rate_pretty_print(2500000, a, sizeof a), "2.50 Mpps");
    EXPECT_STREQ(volume_pretty_print(999, a, sizeof a), "999 B");
    EXPECT_STREQ(volume_pretty_print(1500, a, sizeof a), "1.50 KB");
    EXPECT_STREQ(volume_pretty_print(3000000000ull, a, sizeof a), "3.00 GB");
    /* Two texts in one expression stay two texts. */
    EXPECT_NE(std::string(volume_pretty_print(1, a, sizeof a)), std::string(volume_pretty_print(2, b, sizeof b)));
}

TEST_F(Stats, PeriodicLineAndDump) {
    testing::internal::CaptureStderr();
    nv_stats_log_periodic(0);
    nv_stats_aggregate(0);
    nv_stats_log_periodic(10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "interval 0 and the first call print nothing";

    g_lcore_stats[0].rx_bytes = 2000000;
    g_lcore_stats[0].rx_packets = 1000;
    g_lcore_stats[0].tx_bytes = 3000;
    g_lcore_stats[0].tx_packets = 10;
    g_lcore_stats[0].tx_deferred_drained = 4; /* alone, it does not make the row show in the dump */
    nv_stats_aggregate(7);
    testing::internal::CaptureStderr();
    nv_stats_log_periodic(10);
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_NE(line.find("Stats: RX vol=2.00 MB thru=1.60 Mbps rate=100 pps | TX vol=3.00 KB thru=2.40 Kbps rate=1 pps "
                        "| flows=7 new=0/s dropped=0 uptime="),
              std::string::npos)
        << line;

    g_lcore_stats[0] = nv_lcore_stats{};
    g_lcore_stats[0].tx_deferred_drained = 4;
    testing::internal::CaptureStderr();
    nv_stats_dump_all(nullptr);
    const std::string dump = testing::internal::GetCapturedStderr();
    EXPECT_NE(dump.find("=== STATS DUMP ==="), std::string::npos);
    EXPECT_NE(dump.find("Flows: active=7 created=0 expired=0 identified=0"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("lcore 0:"), std::string::npos);
    EXPECT_NE(dump.find("=== END STATS DUMP ==="), std::string::npos);
    g_lcore_stats[0] = nv_lcore_stats{};
}
