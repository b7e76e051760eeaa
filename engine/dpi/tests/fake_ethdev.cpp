#include "fake_ethdev.h"

#include <cstring>

#include "nv/rte_ethdev.h"

fake_ethdev g_fake_ethdev;

namespace {

bool valid(uint16_t port) { return port < g_fake_ethdev.ports.size(); }

int result(const char *call) {
    g_fake_ethdev.calls.push_back(call);
    return g_fake_ethdev.fail_call == call ? g_fake_ethdev.fail_code : 0;
}

} /* namespace */

uint16_t rte_eth_dev_count_avail(void) { return static_cast<uint16_t>(g_fake_ethdev.ports.size()); }

uint16_t rte_eth_find_next(uint16_t port_id) {
    return port_id < g_fake_ethdev.ports.size() ? port_id : RTE_MAX_ETHPORTS;
}

int rte_eth_dev_is_valid_port(uint16_t port_id) { return valid(port_id) ? 1 : 0; }

int rte_eth_dev_info_get(uint16_t port_id, struct rte_eth_dev_info *info) {
    std::memset(info, 0, sizeof *info);
    if (!valid(port_id)) return -19;
    const fake_port &p = g_fake_ethdev.ports[port_id];
    info->driver_name = p.driver.c_str();
    info->max_rx_queues = p.max_rx_queues;
    info->max_tx_queues = p.max_tx_queues;
    info->flow_type_rss_offloads = p.rss_offloads;
    return result("rte_eth_dev_info_get");
}

int rte_eth_dev_socket_id(uint16_t) { return 0; }

int rte_eth_dev_configure(uint16_t port_id, uint16_t nb_rx_queues, uint16_t nb_tx_queues,
                          const struct rte_eth_conf *conf) {
    fake_port &p = g_fake_ethdev.ports.at(port_id);
    p.configured_rx = nb_rx_queues;
    p.configured_tx = nb_tx_queues;
    p.mq_mode = conf->rxmode.mq_mode;
    p.rss_hf = conf->rx_adv_conf.rss_conf.rss_hf;
    return result("rte_eth_dev_configure");
}

int rte_eth_dev_adjust_nb_rx_tx_desc(uint16_t port_id, uint16_t *nb_rx_desc, uint16_t *nb_tx_desc) {
    const fake_port &p = g_fake_ethdev.ports.at(port_id);
    if (*nb_rx_desc > p.desc_cap) *nb_rx_desc = p.desc_cap;
    if (*nb_tx_desc > p.desc_cap) *nb_tx_desc = p.desc_cap;
    return result("rte_eth_dev_adjust_nb_rx_tx_desc");
}

int rte_eth_rx_queue_setup(uint16_t, uint16_t, uint16_t, unsigned, const struct rte_eth_rxconf *,
                           struct rte_mempool *) {
    return result("rte_eth_rx_queue_setup");
}

int rte_eth_tx_queue_setup(uint16_t, uint16_t, uint16_t, unsigned, const struct rte_eth_txconf *) {
    return result("rte_eth_tx_queue_setup");
}

int rte_eth_dev_start(uint16_t port_id) {
    const int rc = result("rte_eth_dev_start");
    if (rc == 0) g_fake_ethdev.ports.at(port_id).started = true;
    return rc;
}

int rte_eth_dev_stop(uint16_t port_id) {
    g_fake_ethdev.ports.at(port_id).started = false;
    return result("rte_eth_dev_stop");
}

int rte_eth_dev_close(uint16_t) { return result("rte_eth_dev_close"); }

int rte_eth_promiscuous_enable(uint16_t port_id) {
    const int rc = result("rte_eth_promiscuous_enable");
    if (rc == 0) g_fake_ethdev.ports.at(port_id).promiscuous = true;
    return rc;
}

int rte_eth_macaddr_get(uint16_t port_id, struct rte_ether_addr *mac_addr) {
    std::memset(mac_addr, 0, sizeof *mac_addr);
    mac_addr->addr_bytes[0] = 0x02;
    mac_addr->addr_bytes[5] = static_cast<uint8_t>(port_id);
    return result("rte_eth_macaddr_get");
}

int rte_eth_stats_get(uint16_t port_id, struct rte_eth_stats *stats) {
    std::memset(stats, 0, sizeof *stats);
    const fake_port &p = g_fake_ethdev.ports.at(port_id);
    stats->ipackets = p.rx_packets;
    stats->ibytes = p.rx_bytes;
    stats->imissed = p.rx_missed;
    return result("rte_eth_stats_get");
}
