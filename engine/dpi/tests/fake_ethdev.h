#pragma once

/* A port layer with devices for the inline port tests: it stands in for the shim's Ethernet
 * calls, which offer none. Each test sets the ports it wants and the call that should fail. */

#include <cstdint>
#include <string>
#include <vector>

struct fake_port {
    std::string driver = "net_af_packet";
    uint16_t max_rx_queues = 4;
    uint16_t max_tx_queues = 4;
    uint64_t rss_offloads = 0xD34;
    uint16_t desc_cap = 4096; /* adjust lowers descriptors to this */
    bool started = false;
    bool promiscuous = false;
    uint16_t configured_rx = 0;
    uint16_t configured_tx = 0;
    uint32_t mq_mode = 0;
    uint64_t rss_hf = 0;
    uint64_t rx_packets = 0;
    uint64_t rx_bytes = 0;
    uint64_t rx_missed = 0;
};

struct fake_ethdev {
    std::vector<fake_port> ports;
    std::string fail_call; /* e.g. "rte_eth_dev_start" */
    int fail_code = -5;
    std::vector<std::string> calls;
};

extern fake_ethdev g_fake_ethdev;
