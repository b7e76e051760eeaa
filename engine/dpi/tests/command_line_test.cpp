/* The argument scans, the packet-framework vector made from the configuration, the application
 * options and the engine keys applied at start. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dpi/app_args.h"
#include "dpi/cli_scan.h"
#include "dpi/eal_argv.h"
#include "dpi/engine_settings.h"
#include "nv/nv_app_conf.h"
#include "nv/nv_pcap.h"

namespace {

struct argv_holder {
    std::vector<std::string> words;
    std::vector<char *> pointers;

    explicit argv_holder(std::vector<std::string> w) : words(std::move(w)) {
        for (std::string &s : words) pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char **argv() { return pointers.data(); }
};

std::vector<std::string> as_words(char **argv, int argc) { return std::vector<std::string>(argv, argv + argc); }

void reset_capture_settings() {
    for (uint64_t i = 0; i < g_pcap_conf.pcap_file_count; i++) {
        free(g_pcap_conf.pcap_files[i]);
        g_pcap_conf.pcap_files[i] = nullptr;
    }
    g_pcap_conf.pcap_file_count = 0;
    for (char **s : {&g_pcap_conf.poll_dir, &g_pcap_conf.batch_dir, &g_pcap_conf.live_iface}) {
        free(*s);
        *s = nullptr;
    }
    g_pcap_conf.loop = g_pcap_conf.promisc = 0;
    g_pcap_conf.inter_file_delay_sec = 0;
    g_app_conf.burst_size = 32;
    g_app_options = app_options{};
}

std::string captured(const std::function<void()> &step) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    step();
    return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
}

TEST(Scans, SeparatorAndModes) {
    argv_holder a({"nv-dpi", "--vdev", "--", "-l", "0-1", "--", "-c", "x.jsonc"});
    EXPECT_EQ(eal_separator_index(a.argc(), a.argv()), 5); /* "--vdev" takes "--" as its value */
    argv_holder b({"nv-dpi", "-", "--file-prefix=a", "--", "-Lc", "conf", "-r", "a.pcap"});
    EXPECT_EQ(eal_separator_index(b.argc(), b.argv()), 3);
    EXPECT_TRUE(scan_input_mode(b.argc(), b.argv()));
    EXPECT_STREQ(scan_config_path(b.argc(), b.argv()), "conf");

    argv_holder last({"nv-dpi", "-c", "a", "-r"});
    EXPECT_FALSE(scan_input_mode(last.argc(), last.argv()));
    argv_holder attached({"nv-dpi", "-ca", "-cb", "-ra.pcap"});
    EXPECT_TRUE(scan_input_mode(attached.argc(), attached.argv()));
    EXPECT_STREQ(scan_config_path(attached.argc(), attached.argv()), "b");
    argv_holder value_is_option({"nv-dpi", "-c", "--version"});
    EXPECT_FALSE(scan_version(value_is_option.argc(), value_is_option.argv()));
    argv_holder after_stop({"nv-dpi", "--", "-c", "a", "--", "--version"});
    EXPECT_FALSE(scan_version(after_stop.argc(), after_stop.argv()));
}

TEST(Scans, CheckConfigForms) {
    const char *path = nullptr;
    argv_holder plain({"nv-dpi", "-Lc", "--check-config", "--check-config", "p"});
    EXPECT_EQ(scan_check_config(plain.argc(), plain.argv(), &path), CHECK_CONFIG_FOUND);
    EXPECT_STREQ(path, "p");
    argv_holder eq({"nv-dpi", "--", "--check-config=q"});
    EXPECT_EQ(scan_check_config(eq.argc(), eq.argv(), &path), CHECK_CONFIG_FOUND);
    EXPECT_STREQ(path, "q");
    argv_holder none({"nv-dpi", "--check-configx"});
    EXPECT_EQ(scan_check_config(none.argc(), none.argv(), &path), CHECK_CONFIG_NONE);
}

TEST(EalArgv, CoresAndDevicesFromTheConfiguration) {
    cJSON *config = cJSON_Parse(R"({"engine": {"workers": 2},
        "ports": {"lan": {"driver": "net_af_packet", "iface": "eth1", "qpairs": 2},
                  "wan": {"driver": "af_packet", "iface": "eth2", "qpairs": 2, "fanout_mode": "cpu",
                          "qdisc_bypass": true}}})");
    argv_holder a({"nv-dpi", "--", "-c", "x"});
    int n = 0;
    char **out = nullptr;
    captured([&] { out = build_eal_argv(a.argc(), a.argv(), config, &n); });
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(as_words(out, n), (std::vector<std::string>{
                                    "nv-dpi", "-l", "0-2", "--vdev", "net_af_packet0,iface=eth1,qpairs=2,fanout_mode=hash",
                                    "--vdev", "net_af_packet1,iface=eth2,qpairs=2,fanout_mode=cpu,qdisc_bypass=1", "--",
                                    "-c", "x"}));
    EXPECT_EQ(out[n], nullptr);
    free(out);

    argv_holder given({"nv-dpi", "-l0", "--", "-c", "x"});
    captured([&] { out = build_eal_argv(given.argc(), given.argv(), config, &n); });
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(n, given.argc() + 4);
    EXPECT_EQ(std::string(out[2]), "--vdev");
    free(out);
    cJSON_Delete(config);

    cJSON *plain = cJSON_Parse(R"({"engine": {}})");
    EXPECT_EQ(build_eal_argv(a.argc(), a.argv(), plain, &n), a.argv());
    cJSON_Delete(plain);
}

TEST(EalArgv, DeviceStringsRefuseUnknownXdpAndOverlong) {
    char out[NV_VDEV_BYTES];
    const struct {
        const char *section;
        int built;
        const char *message;
    } cases[] = {
        {R"({"driver": "net_af_xdp0", "iface": "e"})", 0, "Driver 'net_af_xdp0' requires an experimental XDP build"},
        {R"({"driver": "net_ring", "iface": "e"})", 0, "Unknown driver 'net_ring' in ports config"},
        {R"({"driver": "af_packet"})", 0, ""},
        {R"({"driver": "af_packet", "iface": "e", "qpairs": 1e300})", 1, ""},
    };
    for (const auto &c : cases) {
        cJSON *section = cJSON_Parse(c.section);
        int built = -1;
        const std::string log = captured([&] { built = build_vdev_string(section, 0, out); });
        EXPECT_EQ(built, c.built) << c.section;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        cJSON_Delete(section);
    }
    const std::string iface(220, 'i');
    cJSON *section = cJSON_CreateObject();
    cJSON_AddStringToObject(section, "driver", "net_af_packet");
    cJSON_AddStringToObject(section, "iface", iface.c_str());
    const std::string log = captured([&] { EXPECT_EQ(build_vdev_string(section, 1, out), 0); });
    EXPECT_NE(log.find("vdev string truncated for iface '" + iface + "' (buf too small)"), std::string::npos);
    cJSON_Delete(section);
}

TEST(AppArgs, NumbersAndModeChecks) {
    const struct {
        std::vector<std::string> args;
        int rc;
        const char *message;
    } cases[] = {
        {{"-b", "256", "-r", "a"}, 0, ""},
        {{"-b", "257", "-r", "a"}, -1, "-b needs a whole number from 0 (default) to 256, got '257'"},
        {{"-b", "-1", "-r", "a"}, -1, "got '-1'"},
        {{"-b", "12x", "-r", "a"}, -1, "got '12x'"},
        {{"-b", "", "-r", "a"}, -1, "got ''"},
        {{"-D", "86400", "-r", "a"}, 0, ""},
        {{"-D", "86401", "-r", "a"}, -1, "-D needs a whole number of seconds from 0 to 86400, got '86401'"},
        {{"-r", "a", "-i", "lo"}, -1, "Cannot use -r, -d, -q, and -i simultaneously. Choose one input mode."},
        {{"-q", "dir", "-L"}, 0, "WARNING engine: -L ignored (directory watching and mirror capture run forever)"},
        {{"--promisc", "-r", "a"}, 0, "WARNING engine: --promisc ignored without -i"},
        {{"-x"}, -1, "Usage: nv-dpi [EAL options] -- [app options]"},
        {{"-h"}, -1, "  # Mirror mode - passive live capture of eth0 (Linux shim build)\n  nv-dpi -- -c etc/config.jsonc -i eth0"},
    };
    for (const auto &c : cases) {
        reset_capture_settings();
        std::vector<std::string> words = {"nv-dpi"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        argv_holder a(words);
        const char *path = nullptr;
        int rc = 1;
        const std::string log = captured([&] { rc = parse_args(a.argc(), a.argv(), &path); });
        EXPECT_EQ(rc, c.rc) << words[1];
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
    EXPECT_EQ(g_pcap_conf.promisc, 0);
    reset_capture_settings();
}

TEST(EngineKeys, ClampedAndCheckedBeforeConversion) {
    const struct {
        const char *engine;
        bool burst_given;
        uint32_t burst;
        uint16_t defer_size;
        uint8_t retries;
        const char *message;
    } cases[] = {
        {R"({"burst_size": 300})", true, 16, 256, 0, ""},
        {R"({"burst_size": 1e20, "tx_retry_count": 9})", false, 256, 256, 8,
         "engine.burst_size=4294967295 is above max 256; clamping"},
        {R"({"tx_defer_queue_size": 1000})", false, 32, 256, 0,
         "engine.tx_defer_queue_size=1000 is not a power of two; using default 256"},
        {R"({"tx_defer_queue_size": 2000})", false, 32, 1024, 0,
         "engine.tx_defer_queue_size=2000 is above max 1024; clamping"},
        {R"({"burst_size": -4, "tx_defer_queue_size": "8", "tx_retry_count": -1e300})", false, 32, 256, 0, ""},
    };
    for (const auto &c : cases) {
        g_app_conf.burst_size = c.burst_given ? 16 : 32;
        g_app_conf.tx_defer_ring_size = 256;
        g_app_conf.tx_retry_count = 0;
        g_app_options.burst_given = c.burst_given;
        const std::string text = std::string(R"({"engine": )") + c.engine + "}";
        cJSON *config = cJSON_Parse(text.c_str());
        const std::string log = captured([&] { load_runtime_engine_overrides(config); });
        cJSON_Delete(config);
        EXPECT_EQ(g_app_conf.burst_size, c.burst) << c.engine;
        EXPECT_EQ(g_app_conf.tx_defer_ring_size, c.defer_size) << c.engine;
        EXPECT_EQ(g_app_conf.tx_retry_count, c.retries) << c.engine;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 2) << log;
    }
    g_app_options = app_options{};
}

} /* namespace */
