#include "nv/nv_app_conf.h"

static_assert(sizeof(nv_app_port_conf) == 20, "port entries are 20 bytes");

nv_app_conf g_app_conf = {
    .pktmbuf_pool = nullptr,
    .nb_ports = 0,
    .ports = {},
    .burst_size = 32,
    .tx_defer_ring_size = 256,
    .running = 1,
    .tx_retry_count = 0,
    .tx_defer_enable = 0,
    .promiscuous = 1,
    .tx_defer_drain_budget = 0,
    .config_json = nullptr,
};
