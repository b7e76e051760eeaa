/* Inline ports on a port layer that offers devices. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <functional>
#include <string>

#include "dpi/port.h"
#include "fake_ethdev.h"
#include "nv/nv_app_conf.h"
#include "nv/nv_config.h"
#include "nv/rte_mempool.h"

namespace {

class Ports : public testing::Test {
protected:
    void SetUp() override {
        g_fake_ethdev = fake_ethdev{};
        g_app_conf.nb_ports = 0;
        g_app_conf.burst_size = 32;
        g_app_conf.tx_defer_enable = 0;
        g_app_conf.promiscuous = 1;
        g_config.loaded = false;
        g_config.mempool_size = 0;
    }
    void TearDown() override {
        cJSON_Delete(g_app_conf.config_json);
        g_app_conf.config_json = nullptr;
        if (g_app_conf.pktmbuf_pool != nullptr) rte_mempool_free(g_app_conf.pktmbuf_pool);
        g_app_conf.pktmbuf_pool = nullptr;
    }

    void two_ports(uint16_t rx_queues, uint16_t tx_queues) {
        g_app_conf.nb_ports = 2;
        for (uint16_t i = 0; i < 2; i++)
            g_app_conf.ports[i] = nv_app_port_conf{i, rx_queues, tx_queues, 1024, 1024, 1, {}, 0, {}};
    }

    static std::string stderr_of(const std::function<void()> &step) {
        testing::internal::CaptureStderr();
        step();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(Ports, CheckPortsNeedsLanAndWan) {
    g_fake_ethdev.ports.resize(2);
    std::string log = stderr_of([] { EXPECT_EQ(check_ports(0x1), -1); });
    EXPECT_NE(log.find("Found 2 available port(s)"), std::string::npos);
    EXPECT_NE(log.find("Port 0 enabled (1 queues)"), std::string::npos);
    EXPECT_NE(log.find("ERR engine: DPI requires exactly 2 ports: LAN and WAN"), std::string::npos);
    EXPECT_NE(log.find("ERR engine: Example: --vdev=net_af_packet0,iface=veth-lan --vdev=net_af_packet1,iface=veth-wan"),
              std::string::npos);
    EXPECT_EQ(g_app_conf.nb_ports, 1);

    log = stderr_of([] { EXPECT_EQ(check_ports(0x3), 0); });
    EXPECT_EQ(g_app_conf.nb_ports, 2);
    EXPECT_EQ(g_app_conf.ports[1].port_id, 1);
    EXPECT_EQ(g_app_conf.ports[1].nb_rx_desc, 1024);

    g_fake_ethdev.ports.clear();
    log = stderr_of([] { EXPECT_EQ(check_ports(0x3), -1); });
    EXPECT_NE(log.find("ERR engine: No Ethernet ports available"), std::string::npos);
}

TEST_F(Ports, PerPortKeysAreRangeCheckedBeforeConversion) {
    two_ports(1, 1);
    g_app_conf.config_json = cJSON_Parse(R"({"ports": {
        "lan": {"peer": "gw.lan", "rx_desc": 70000, "tx_desc": 512, "rx_queues": 0, "tx_queues": 8},
        "wan": {"rx_desc": 1e300, "rx_queues": 1e300, "tx_queues": -1e300}}})");
    const std::string log = stderr_of([] { resolve_peer_macs_from_config(); });
    EXPECT_NE(log.find("WARNING engine: Failed to resolve peer MAC for 'gw.lan'"), std::string::npos);
    EXPECT_NE(log.find("WARNING engine: rx_desc 70000 out of range, capping to 65535"), std::string::npos);
    EXPECT_NE(log.find("WARNING engine: rx_queues 0 out of range, ignoring"), std::string::npos);
    EXPECT_NE(log.find("WARNING engine: rx_queues 2147483647 out of range, ignoring"), std::string::npos);
    EXPECT_NE(log.find("WARNING engine: tx_queues -2147483648 out of range, ignoring"), std::string::npos);
    EXPECT_EQ(g_app_conf.ports[0].nb_rx_desc, 65535);
    EXPECT_EQ(g_app_conf.ports[0].nb_tx_desc, 512);
    EXPECT_EQ(g_app_conf.ports[0].nb_rx_queues, 1);
    EXPECT_EQ(g_app_conf.ports[0].nb_tx_queues, 1); /* 8 capped to the single worker */
    EXPECT_EQ(g_app_conf.ports[1].nb_rx_desc, 65535);
}

TEST_F(Ports, NegotiationTakesTheSmallestPairCount) {
    g_fake_ethdev.ports = {fake_port{"net_ring", 4, 4}, fake_port{"net_ring", 2, 2}};
    two_ports(4, 4);
    uint32_t frames = 0;
    std::string log = stderr_of([&] { EXPECT_EQ(nv_port_negotiate_queues(&g_app_conf, &frames), 0); });
    EXPECT_NE(log.find("WARNING engine: Port 0: using 2 RX/TX queue pairs, not 4 RX and 4 TX queues"),
              std::string::npos);
    EXPECT_EQ(g_app_conf.ports[0].nb_rx_queues, 2);
    EXPECT_EQ(g_app_conf.ports[1].nb_tx_queues, 2);
    EXPECT_EQ(frames, 2u * 2 * (1024 + 1024));

    g_fake_ethdev.ports[0].driver = "net_af_packet";
    two_ports(4, 4);
    log = stderr_of([&] { EXPECT_EQ(nv_port_negotiate_queues(&g_app_conf, &frames), -1); });
    EXPECT_NE(log.find("ERR engine: Port 0: AF_PACKET has 4 fanout sockets (qpairs) but only 2 RX/TX queue pairs "
                       "can be polled"),
              std::string::npos);

    g_fake_ethdev.ports = {fake_port{"net_pcap", 4, 4}, fake_port{"net_ring", 0, 0}};
    two_ports(4, 4);
    log = stderr_of([&] { EXPECT_EQ(nv_port_negotiate_queues(&g_app_conf, &frames), -1); });
    EXPECT_NE(log.find("ERR engine: No port has an RX/TX queue pair for a worker"), std::string::npos);
}

TEST_F(Ports, PoolSizeFromDescriptorsBurstsAndCaches) {
    two_ports(2, 2);
    std::string log = stderr_of([&] { g_app_conf.pktmbuf_pool = create_mbuf_pool(8192); });
    ASSERT_NE(g_app_conf.pktmbuf_pool, nullptr);
    EXPECT_NE(log.find("Auto-calculated mempool_size: 16383 (from 8192 descriptor frames, 9088 with deferred TX"),
              std::string::npos);
    EXPECT_NE(log.find("Created mbuf pool with 16383 mbufs"), std::string::npos);
    rte_mempool_free(g_app_conf.pktmbuf_pool);

    g_config.loaded = true;
    g_config.mempool_size = 1000;
    log = stderr_of([&] { g_app_conf.pktmbuf_pool = create_mbuf_pool(8192); });
    EXPECT_NE(log.find("Using configured mempool_size: 1000"), std::string::npos);
    EXPECT_NE(log.find("Created mbuf pool with 4095 mbufs"), std::string::npos);
}

TEST_F(Ports, InitStartsEachPortAndStopsAtTheFirstFailure) {
    g_fake_ethdev.ports = {fake_port{"net_pcap", 4, 4}, fake_port{"net_ring", 1, 1, 0}};
    two_ports(2, 2);
    std::string log = stderr_of([] { EXPECT_EQ(nv_port_init_all(&g_app_conf), 0); });
    EXPECT_NE(log.find("WARNING engine: PCAP PMD detected: forcing single queue mode"), std::string::npos);
    EXPECT_EQ(g_fake_ethdev.ports[0].configured_rx, 1);
    EXPECT_EQ(g_fake_ethdev.ports[0].mq_mode, 0u);
    EXPECT_NE(log.find("WARNING engine: Port 1: capping RX queues from 2 to 1 (hardware limit)"), std::string::npos);
    EXPECT_NE(log.find("WARNING engine: Port 1: no supported RSS hash functions, disabling RSS"), std::string::npos);
    EXPECT_NE(log.find("Port 1 MAC: 02:00:00:00:00:01"), std::string::npos);
    EXPECT_TRUE(g_fake_ethdev.ports[1].started && g_fake_ethdev.ports[1].promiscuous);

    g_fake_ethdev.fail_call = "rte_eth_promiscuous_enable";
    log = stderr_of([] { EXPECT_EQ(nv_port_init_all(&g_app_conf), 0); });
    EXPECT_NE(log.find("WARNING engine: Failed to enable promiscuous mode for port 0"), std::string::npos);

    g_fake_ethdev.fail_call = "rte_eth_dev_start";
    log = stderr_of([] { EXPECT_EQ(nv_port_init_all(&g_app_conf), -5); });
    EXPECT_NE(log.find("ERR engine: Failed to start port 0: "), std::string::npos);
    EXPECT_NE(log.find("ERR engine: Failed to initialize port 0"), std::string::npos);
    EXPECT_EQ(log.find("Port 1: "), std::string::npos);
}

TEST_F(Ports, CloseAndStatistics) {
    g_fake_ethdev.ports.resize(2);
    g_fake_ethdev.fail_call = "rte_eth_dev_stop";
    const std::string log = stderr_of([] { nv_port_close_all(); });
    EXPECT_NE(log.find("WARNING engine: Failed to stop port 1: "), std::string::npos);
    EXPECT_NE(log.find("Closing port 1..."), std::string::npos);
    g_fake_ethdev.ports[1].rx_packets = 101;
    g_fake_ethdev.ports[1].rx_bytes = 6401;
    testing::internal::CaptureStdout();
    nv_port_stats_display(1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Port 1 Statistics:\n  RX packets: 101\n  RX bytes:   6401\n"), std::string::npos);
}

} /* namespace */
