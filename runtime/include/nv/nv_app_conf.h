/*
 * Application settings shared between the runtime and the engine process. The
 * engine fills them; the runtime reads the packet-buffer pool and the port
 * table, the worker loop the queue counts, ring size and running flag.
 */
#ifndef NV_APP_CONF_H
#define NV_APP_CONF_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

#define NV_APP_MAX_PORTS 16

struct rte_mempool;
struct cJSON;

/* One port; entry 0 is the LAN port, entry 1 the WAN port. 20 bytes. */
typedef struct nv_app_port_conf {
    uint16_t port_id;
    uint16_t nb_rx_queues;
    uint16_t nb_tx_queues;
    uint16_t nb_rx_desc; /* 0 means 1024 */
    uint16_t nb_tx_desc; /* 0 means 1024 */
    uint8_t enabled;
    uint8_t peer_mac[6];
    uint8_t peer_mac_known; /* 1 when peer_mac holds the peer's address */
    uint8_t reserved[2];
} nv_app_port_conf;

typedef struct nv_app_conf {
    struct rte_mempool *pktmbuf_pool; /* null when the engine runs without one */
    uint16_t nb_ports;
    nv_app_port_conf ports[NV_APP_MAX_PORTS];
    uint32_t burst_size; /* 32 initially; 0 also means 32 */
    uint16_t tx_defer_ring_size; /* 256 initially */
    uint8_t running; /* 1 initially; read and cleared atomically */
    uint8_t tx_retry_count; /* 0 to 8 */
    uint8_t tx_defer_enable;
    uint8_t promiscuous; /* 1 initially; ports are put in promiscuous mode */
    uint16_t tx_defer_drain_budget; /* 0 to 1024 */
    struct cJSON *config_json; /* the loaded configuration, owned by the engine process */
} nv_app_conf;

NV_API extern nv_app_conf g_app_conf;

NV_EXTERN_C_END

#endif
