/* The inline road's control work driven by a test clock against real counters and a real
 * notification socket, and the single-core road run whole on a port layer with devices. */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dpi/control_signals.h"
#include "dpi/engine_state.h"
#include "dpi/inline_control.h"
#include "dpi/startup.h"
#include "fake_ethdev.h"
#include "nv/nv_app_conf.h"
#include "nv/nv_config.h"
#include "nv/nv_dpi.h"
#include "nv/nv_flow.h"
#include "nv/nv_pcap.h"
#include "nv/nv_stats.h"
#include "nv/rte_eal.h"
#include "support/temp_dir.h"

namespace {

/* A service manager's notification socket. */
class notify_listener {
public:
    explicit notify_listener(const std::string &path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) ADD_FAILURE() << std::strerror(errno);
    }
    ~notify_listener() {
        close(fd_);
        unlink(path_.c_str());
    }
    /* Every datagram sent so far. */
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        return receive_until(out, 0, 0);
    }
    /* Waits for a datagram equal to text until give_up says so; true when it came. */
    bool wait_for(const std::string &text, const std::function<bool()> &give_up) {
        std::vector<std::string> seen;
        while (!give_up()) {
            receive_until(seen, 1, 100);
            for (const std::string &s : seen)
                if (s == text) return true;
        }
        return false;
    }

private:
    std::vector<std::string> &receive_until(std::vector<std::string> &out, size_t at_least, int timeout_ms) {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, out.size() < at_least ? timeout_ms : 0) != 1) return out;
            char buffer[512];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0) return out;
            out.emplace_back(buffer, static_cast<size_t>(n));
        }
    }

    std::string path_;
    int fd_ = -1;
};

std::string stderr_of(const std::function<void()> &step) {
    testing::internal::CaptureStderr();
    step();
    return testing::internal::GetCapturedStderr();
}

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

class InlineControl : public testing::Test {
protected:
    void SetUp() override {
        g_fake_ethdev = fake_ethdev{};
        g_fake_ethdev.ports.resize(2);
        g_app_conf.nb_ports = 2;
        for (uint16_t i = 0; i < 2; i++) g_app_conf.ports[i] = nv_app_port_conf{i, 1, 1, 1024, 1024, 1, {}, 0, {}};
        g_app_conf.running = 1;
        for (nv_lcore_stats &row : g_lcore_stats) row = nv_lcore_stats{};
        g_lcore_stats[0].rx_packets = 5;
        g_config.stats_interval_sec = 0;
        setenv("NOTIFY_SOCKET", dir_.file("notify").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("NOTIFY_SOCKET");
        g_app_conf.nb_ports = 0;
        g_app_conf.running = 1;
        g_config.stats_interval_sec = 10;
    }

    nvtest::temp_dir dir_;
};

TEST_F(InlineControl, MulticoreStallWindowsEndTheEngineAfterOneForgivenWindow) {
    notify_listener manager(dir_.file("notify"));
    multicore_control c;
    multicore_control_init(&c, 1000, 0);
    std::string log;
    uint64_t now = 0;
    auto window = [&](uint64_t hw_growth) {
        g_fake_ethdev.ports[0].rx_packets += hw_growth;
        now += 1000;
        bool going_on = true;
        log += stderr_of([&] { going_on = multicore_control_pass(&c, nullptr, now); });
        return going_on;
    };
    /* The first check sees the application's packets arrive; then its counters freeze while the
     * port counters grow: forgiven, 1, 2, 3 of 3. */
    EXPECT_TRUE(window(10));
    EXPECT_TRUE(window(10));
    EXPECT_TRUE(window(10));
    EXPECT_TRUE(window(10));
    EXPECT_EQ(count_of(log, "Dataplane stall detected"), 2u);
    EXPECT_NE(log.find("WARNING engine: Dataplane stall detected (1/3): hw_rx=30 app_rx=5"), std::string::npos);
    EXPECT_FALSE(window(10));
    EXPECT_NE(log.find("WARNING engine: Dataplane stall detected (3/3): hw_rx=50 app_rx=5"), std::string::npos);
    EXPECT_NE(log.find("ERR engine: Dataplane stall: 3 consecutive windows — exiting for systemd restart"),
              std::string::npos);
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(g_app_conf.running, 0);
    const std::vector<std::string> pings = manager.drain();
    ASSERT_EQ(pings.size(), 4u);
    EXPECT_EQ(pings[0], "WATCHDOG=1\nSTATUS=workers=1 flows=0 rx=5");
}

TEST_F(InlineControl, NewApplicationPacketsRestartTheStallCountWithoutANewGrace) {
    notify_listener manager(dir_.file("notify"));
    multicore_control c;
    multicore_control_init(&c, 1000, 0);
    const std::vector<std::pair<uint64_t, uint64_t>> windows = {{10, 0}, {10, 0}, {10, 0}, {10, 7}, {10, 0}};
    uint64_t now = 0;
    std::string log = stderr_of([&] {
        for (const auto &[hw, app] : windows) {
            g_fake_ethdev.ports[1].rx_packets += hw;
            g_lcore_stats[3].rx_packets += app;
            now += 1000;
            EXPECT_TRUE(multicore_control_pass(&c, nullptr, now));
        }
    });
    EXPECT_EQ(count_of(log, "Dataplane stall detected (1/3)"), 2u) << log;
    EXPECT_EQ(c.stall_windows, 1u);
    EXPECT_EQ(manager.drain().back(), "WATCHDOG=1\nSTATUS=workers=1 flows=0 rx=12");
}

TEST_F(InlineControl, WithoutAWatchdogThereAreNoChecksNorPings) {
    notify_listener manager(dir_.file("notify"));
    multicore_control c;
    multicore_control_init(&c, 0, 0);
    for (uint64_t now = 1000; now <= 10000; now += 1000) {
        g_fake_ethdev.ports[0].rx_packets += 10;
        EXPECT_TRUE(multicore_control_pass(&c, nullptr, now));
    }
    EXPECT_EQ(c.stall_windows, 0u);
    EXPECT_TRUE(manager.drain().empty());
}

TEST_F(InlineControl, AFailedPingIsRetriedAfterTheRetryPeriod) {
    /* Nobody listens on the socket, so every ping fails. */
    struct {
        uint64_t watchdog, retry;
    } const periods[] = {{0, 100}, {1000, 100}, {400, 100}, {399, 99}, {8, 2}, {1, 1}};
    for (const auto &p : periods) EXPECT_EQ(watchdog_retry_ms(p.watchdog), p.retry) << p.watchdog;
    multicore_control c;
    multicore_control_init(&c, 1000, 0);
    multicore_control_pass(&c, nullptr, 1000);
    EXPECT_TRUE(c.ping_failed);
    EXPECT_EQ(c.last_ping, 1000u);
    multicore_control_pass(&c, nullptr, 1099);
    EXPECT_EQ(c.last_ping, 1000u);
    multicore_control_pass(&c, nullptr, 1100);
    EXPECT_EQ(c.last_ping, 1100u);
}

TEST_F(InlineControl, UpdatesCatchUpFourIntervalsThenJumpPastALongPause) {
    nv_flow_table *table = nv_flow_table_init(1024, 256, 4096);
    ASSERT_NE(table, nullptr);
    struct {
        uint64_t now, deadline_after;
    } const cases[] = {
        {6500, 7000},   /* two intervals due: both emitted */
        {10500, 11000}, /* 5.5 s late: four emitted, then the deadline jumps past now */
        {10999, 11000}, /* not yet due */
    };
    multicore_control c;
    multicore_control_init(&c, 0, 0);
    c.update_interval_ms = 1000;
    c.next_update_ms = 5000;
    for (const auto &k : cases) {
        multicore_control_pass(&c, table, k.now);
        EXPECT_EQ(c.next_update_ms, k.deadline_after) << k.now;
    }
    nv_flow_table_cleanup(table);
}

TEST_F(InlineControl, SingleCoreThreadWithholdsPingsWhileStalledAndWakesEveryHalfPeriod) {
    notify_listener manager(dir_.file("notify"));
    single_core_control c;
    single_core_control_init(&c, 1000);
    EXPECT_EQ(c.period_ms, 500u);
    nv_stats_set_detectors_enabled(false, false);
    EXPECT_EQ(single_core_control_pass(&c, 10000), 500u);
    EXPECT_EQ(manager.drain(), std::vector<std::string>{"WATCHDOG=1\nSTATUS=workers=1 rx=5"});
    /* Port counters grow while the application's stand still: no more pings. */
    for (uint64_t now : {10500, 11000, 11500}) {
        g_fake_ethdev.ports[0].rx_missed += 3;
        single_core_control_pass(&c, now);
    }
    EXPECT_TRUE(c.stalled);
    EXPECT_TRUE(manager.drain().empty());
    g_lcore_stats[0].rx_packets = 9;
    single_core_control_pass(&c, 12000);
    EXPECT_FALSE(c.stalled);
    EXPECT_EQ(manager.drain(), std::vector<std::string>{"WATCHDOG=1\nSTATUS=workers=1 rx=9"});

    nv_stats_set_detectors_enabled(true, false);
    EXPECT_EQ(single_core_control_pass(&c, 12100), 100u);
    /* A pending signal pauses the packet loop and forgets the sample. */
    signal_handler(SIGUSR1);
    single_core_control_pass(&c, 12500);
    EXPECT_TRUE(c.pause_requested);
    EXPECT_FALSE(c.sample_valid);
    EXPECT_EQ(g_app_conf.running, 0);
    stderr_of([] { handle_control_signals(nullptr, 1); });
}

TEST_F(InlineControl, SingleCoreStatisticsLineCountsFromTheFirstPass) {
    single_core_control c;
    single_core_control_init(&c, 0);
    EXPECT_EQ(c.period_ms, 1000u);
    g_config.stats_interval_sec = 2;
    std::string log = stderr_of([&] { single_core_control_pass(&c, 1000); });
    EXPECT_EQ(log.find("Stats (last"), std::string::npos);
    g_lcore_stats[1].rx_packets = 40;
    g_lcore_stats[1].tx_packets = 30;
    g_lcore_stats[2].blocked_packets = 2;
    g_lcore_stats[2].dropped_packets = 1;
    g_lcore_stats[0].flows_created = 4;
    log = stderr_of([&] {
        single_core_control_pass(&c, 2999);
        single_core_control_pass(&c, 3000);
    });
    EXPECT_EQ(count_of(log, "Stats (last"), 1u);
    EXPECT_NE(log.find("INFO engine: Stats (last 2s): RX 40 pkts, TX 30 pkts, blocked 2, dropped 1, new flows 4"),
              std::string::npos);
}

/* The whole road on one core: the main thread runs the packet loop, the control thread says
 * ready once it polls, and a stop signal ends it in order. Runs in a child process: the road
 * owns process-wide state. */
void run_single_core_road_until_stopped(const std::string &folder) {
    g_fake_ethdev.ports.resize(2);
    for (fake_port &port : g_fake_ethdev.ports) port.max_rx_queues = port.max_tx_queues = 1;
    const std::string notify = folder + "/notify";
    setenv("NOTIFY_SOCKET", notify.c_str(), 1);
    setenv("NV_PLUGIN_ROOT", (folder + "/plugins").c_str(), 1);
    mkdir((folder + "/plugins").c_str(), 0700);
    const std::string path = folder + "/config.jsonc";
    std::ofstream(path) << R"({"ports": {"lan": {}, "wan": {}}, "engine": {"stats_interval_sec": 0, "plugin_trust": {"mode": "permissive"}}, "flow_table": {"buffer_ring_bytes": 256},
                          "direction": {"local_subnets": ["10.0.0.0/8"]}, "api": {"enabled": false},
                          "crash_reporting": {"enabled": false}})";
    char program[] = "nv-dpi";
    char *argv[] = {program, nullptr};
    if (rte_eal_init(1, argv) < 0) std::exit(10);
    g_engine.eal_started = true;
    g_engine.main_thread = pthread_self();
    if (nv_pcap_cancel_init() != 0) std::exit(11);
    install_signal_handlers();
    char version[NV_CONFIG_VERSION_LEN] = "";
    cJSON *config = nv_config_load_json_versioned(path.c_str(), version);
    if (config == nullptr || nv_config_load_from_json(config, path.c_str()) != 0) std::exit(12);
    notify_listener manager(notify);
    bool ready = false;
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
        ready = manager.wait_for("READY=1\nSTATUS=inline mode ready", [&] { return returned.load(); });
        if (ready) kill(getpid(), SIGTERM);
    });
    const int status = run_inline_road(config, path.c_str());
    returned = true;
    stopper.join();
    std::exit(ready ? status : 13);
}

TEST(InlineRoad, OneCoreRunsThePacketLoopUntilAStopSignal) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    nvtest::temp_dir dir;
    EXPECT_EXIT(run_single_core_road_until_stopped(dir.path()), testing::ExitedWithCode(0),
                "HTTP API unavailable: single-lcore inline mode has no API control loop.*"
                "Starting DPI with 1 worker\\(s\\) on 2 port\\(s\\).*"
                "Signal 15 received, shutting down.*Shutdown complete");
}

} /* namespace */
