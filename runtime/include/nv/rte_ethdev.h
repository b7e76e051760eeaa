/*
 * Ethernet-device calls of the packet-framework shim. The shim offers no
 * devices: counts are 0, iteration ends at once and every port call fails with
 * -NV_ENODEV after clearing its output.
 */
#ifndef NV_RTE_ETHDEV_H
#define NV_RTE_ETHDEV_H

#include <stdint.h>

#include "nv_api.h"
#include "rte_mempool.h"

NV_EXTERN_C_BEGIN

#define RTE_MAX_ETHPORTS 4
#define RTE_ETHER_ADDR_LEN 6

struct rte_ether_addr {
    uint8_t addr_bytes[RTE_ETHER_ADDR_LEN];
};

struct rte_eth_rxconf {
    uint64_t offloads;
};

struct rte_eth_txconf {
    uint64_t offloads;
};

struct rte_eth_dev_info {
    const char *driver_name;
    uint16_t max_rx_queues;
    uint16_t max_tx_queues;
    uint64_t flow_type_rss_offloads;
    struct rte_eth_rxconf default_rxconf;
    struct rte_eth_txconf default_txconf;
};

struct rte_eth_conf {
    struct {
        uint32_t mq_mode;
    } rxmode;
    struct {
        struct {
            uint64_t rss_hf;
        } rss_conf;
    } rx_adv_conf;
};

struct rte_eth_stats {
    uint64_t ipackets;
    uint64_t opackets;
    uint64_t ibytes;
    uint64_t obytes;
    uint64_t imissed;
    uint64_t ierrors;
    uint64_t oerrors;
    uint64_t rx_nombuf;
};

NV_API uint16_t rte_eth_dev_count_avail(void);
/* The next valid port from port_id on: always RTE_MAX_ETHPORTS (none). */
NV_API uint16_t rte_eth_find_next(uint16_t port_id);
NV_API int rte_eth_dev_is_valid_port(uint16_t port_id);
/* Zeroes info and names the driver "nv_shim_none". */
NV_API int rte_eth_dev_info_get(uint16_t port_id, struct rte_eth_dev_info *info);
NV_API int rte_eth_dev_socket_id(uint16_t port_id);
NV_API int rte_eth_dev_configure(uint16_t port_id, uint16_t nb_rx_queues, uint16_t nb_tx_queues,
                                 const struct rte_eth_conf *conf);
NV_API int rte_eth_dev_adjust_nb_rx_tx_desc(uint16_t port_id, uint16_t *nb_rx_desc, uint16_t *nb_tx_desc);
NV_API int rte_eth_rx_queue_setup(uint16_t port_id, uint16_t queue_id, uint16_t nb_rx_desc, unsigned socket_id,
                                  const struct rte_eth_rxconf *rx_conf, struct rte_mempool *mb_pool);
NV_API int rte_eth_tx_queue_setup(uint16_t port_id, uint16_t queue_id, uint16_t nb_tx_desc, unsigned socket_id,
                                  const struct rte_eth_txconf *tx_conf);
NV_API int rte_eth_dev_start(uint16_t port_id);
NV_API int rte_eth_dev_stop(uint16_t port_id);
NV_API int rte_eth_dev_close(uint16_t port_id);
NV_API int rte_eth_promiscuous_enable(uint16_t port_id);
NV_API int rte_eth_macaddr_get(uint16_t port_id, struct rte_ether_addr *mac_addr);
NV_API int rte_eth_stats_get(uint16_t port_id, struct rte_eth_stats *stats);

NV_EXTERN_C_END

#endif
