#include <cstring>

#include "nv/nv_errno.h"
#include "nv/rte_ethdev.h"

uint16_t rte_eth_dev_count_avail(void) { return 0; }

uint16_t rte_eth_find_next(uint16_t) { return RTE_MAX_ETHPORTS; }

int rte_eth_dev_is_valid_port(uint16_t) { return 0; }

int rte_eth_dev_info_get(uint16_t, struct rte_eth_dev_info *info) {
    if (info != nullptr) {
        std::memset(info, 0, sizeof *info);
        info->driver_name = "nv_shim_none";
    }
    return -NV_ENODEV;
}

int rte_eth_dev_socket_id(uint16_t) { return 0; }

int rte_eth_dev_configure(uint16_t, uint16_t, uint16_t, const struct rte_eth_conf *) { return -NV_ENODEV; }

int rte_eth_dev_adjust_nb_rx_tx_desc(uint16_t, uint16_t *, uint16_t *) { return -NV_ENODEV; }

int rte_eth_rx_queue_setup(uint16_t, uint16_t, uint16_t, unsigned, const struct rte_eth_rxconf *,
                           struct rte_mempool *) {
    return -NV_ENODEV;
}

int rte_eth_tx_queue_setup(uint16_t, uint16_t, uint16_t, unsigned, const struct rte_eth_txconf *) { return -NV_ENODEV; }

int rte_eth_dev_start(uint16_t) { return -NV_ENODEV; }

int rte_eth_dev_stop(uint16_t) { return -NV_ENODEV; }

int rte_eth_dev_close(uint16_t) { return -NV_ENODEV; }

int rte_eth_promiscuous_enable(uint16_t) { return -NV_ENODEV; }

int rte_eth_macaddr_get(uint16_t, struct rte_ether_addr *mac_addr) {
    if (mac_addr != nullptr) std::memset(mac_addr, 0, sizeof *mac_addr);
    return -NV_ENODEV;
}

int rte_eth_stats_get(uint16_t, struct rte_eth_stats *stats) {
    if (stats != nullptr) std::memset(stats, 0, sizeof *stats);
    return -NV_ENODEV;
}
