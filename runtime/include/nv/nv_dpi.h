/*
 * The packet worker: flow timeouts per expiry tier, the inline worker loop with its start,
 * stop, quiesce, flush and clean-up order, and the per-worker counters.
 */
#ifndef NV_DPI_H
#define NV_DPI_H

#include <stdbool.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct nv_flow_table;
struct nv_app_conf;
struct rte_mbuf;

#define NV_DPI_MAX_WORKERS 16
#define NV_DPI_MAX_LCORES 64
#define NV_DPI_TX_DEFER_RINGS 2
#define NV_DPI_TX_DEFER_SLOTS 2048

/* Worker start states. */
#define NV_LCORE_NOT_STARTED 0
#define NV_LCORE_POLLING 1
#define NV_LCORE_SKIPPED 2
#define NV_LCORE_FAILED 3

/* Per-tier idle timeouts in ns (0 idle, 1 closed, 2 long-lived), read and written atomically,
 * and the mark that the inline table's shutdown flush ran. */
NV_API extern uint64_t g_flow_timeout_ns[3];
NV_API extern uint8_t g_flow_table_flushed;

/* One byte per lcore: acquire reads, release writes. */
NV_API extern uint8_t g_lcore_start_state[NV_DPI_MAX_LCORES];

/* Eight counters per worker. */
typedef struct nv_worker_stats {
    uint64_t rx_packets;
    uint64_t rx_bytes;
    uint64_t tx_packets;
    uint64_t tx_bytes;
    uint64_t tx_dropped;
    uint64_t blocked;
    uint64_t inspected;
    uint64_t flows;
} nv_worker_stats;

NV_API extern nv_worker_stats g_worker_stats[NV_DPI_MAX_WORKERS];
/* Each worker's row in the statistics counter table. */
NV_API extern uint32_t g_worker_stats_slot[NV_DPI_MAX_WORKERS];

/* A ring of deferred transmit buffers; nothing enqueues on this platform's shim. */
typedef struct nv_tx_defer_ring {
    uint32_t head;
    uint16_t count;
    uint16_t capacity;
    uint16_t reserved;
    struct rte_mbuf *slots[NV_DPI_TX_DEFER_SLOTS];
} nv_tx_defer_ring;

NV_API extern nv_tx_defer_ring g_tx_defer_queues[NV_DPI_MAX_WORKERS][NV_DPI_TX_DEFER_RINGS];

/* Flow timeouts. A tier of 3 or more is tier 0; ns 0 stores the tier's default. */
NV_API uint64_t nv_flow_timeout_ns_from_config(uint32_t tier, uint32_t seconds);
NV_API void nv_dpi_set_flow_timeout_ns_for_tier(uint32_t tier, uint64_t ns);
NV_API uint64_t nv_dpi_get_flow_timeout_ns_for_tier(uint32_t tier);
NV_API void nv_dpi_set_flow_timeout_ns(uint64_t ns);
NV_API uint64_t nv_dpi_get_flow_timeout_ns(void);

/* Capacity of a TX defer ring for the settings' ring size: 0 or not a power of two gives
 * 256, above 1024 is cut to 1024. */
NV_API uint16_t nv_dpi_tx_defer_capacity(uint16_t ring_size);

/* Inline flow table and workers. */
NV_API int nv_dpi_init_flow_table(void);
NV_API struct nv_flow_table *nv_dpi_get_flow_table(void);
NV_API int nv_dpi_loop(struct nv_app_conf *conf);
NV_API bool nv_dpi_lcore_polling(uint32_t lcore);
/* 1 when stopped while waiting, -1 when a worker failed, else the stop query's answer. */
NV_API int nv_dpi_wait_workers_started(struct nv_app_conf *conf, bool (*should_stop)(void));
NV_API void nv_dpi_stop(void);
NV_API void nv_dpi_quiesce_and_flush(void);
NV_API int nv_dpi_cleanup(void);

NV_EXTERN_C_END

#endif
