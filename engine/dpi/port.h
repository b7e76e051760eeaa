/* Inline ports: selection, per-port settings, queue negotiation, the packet-buffer pool, start,
 * statistics and close. */
#pragma once

#include <stdint.h>

struct nv_app_conf;
struct rte_mempool;

int check_ports(uint32_t port_mask);
void resolve_peer_macs_from_config();
int nv_port_negotiate_queues(nv_app_conf *settings, uint32_t *descriptor_frames);
rte_mempool *create_mbuf_pool(uint32_t descriptor_frames);
int nv_port_init(uint16_t port, rte_mempool *pool, nv_app_conf *settings, uint32_t index);
int nv_port_init_all(nv_app_conf *settings);
void nv_port_close_all();
void nv_port_stats_display(uint16_t port);
/* Worker count from the packet framework's cores: cores - 1, but 1 for 0 or 1. */
uint32_t port_worker_count();
