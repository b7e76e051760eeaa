#include <cstring>

#include "nv/nv_app_conf.h"
#include "nv/nv_rt.h"
#include "nv/rte_ethdev.h"
#include "nv/rte_mbuf.h"

int nv_rt_port_get_mac(uint16_t port, uint8_t out[6]) {
    if (out == nullptr) return -1;
    struct rte_ether_addr mac;
    if (rte_eth_macaddr_get(port, &mac) != 0) return -1;
    std::memcpy(out, mac.addr_bytes, sizeof mac.addr_bytes);
    return 0;
}

int nv_rt_port_get_peer_mac(uint16_t port, uint8_t out[6]) {
    if (out == nullptr) return -1;
    uint16_t count = g_app_conf.nb_ports < NV_APP_MAX_PORTS ? g_app_conf.nb_ports : NV_APP_MAX_PORTS;
    for (uint16_t i = 0; i < count; ++i) {
        const nv_app_port_conf &entry = g_app_conf.ports[i];
        if (entry.port_id != port) continue;
        if (entry.peer_mac_known != 1) return -1;
        std::memcpy(out, entry.peer_mac, sizeof entry.peer_mac);
        return 0;
    }
    return -1;
}

struct rte_mbuf *nv_pktmbuf_alloc(void) {
    if (g_app_conf.pktmbuf_pool == nullptr) return nullptr;
    return rte_pktmbuf_alloc(g_app_conf.pktmbuf_pool);
}

int nv_rt_has_pktmbuf_pool(void) { return g_app_conf.pktmbuf_pool != nullptr ? 1 : 0; }

uint16_t nv_tx_burst(uint16_t, uint16_t, struct rte_mbuf **, uint16_t) { return 0; }
