/*
 * The runtime's smallest services: monotonic ticks, a spinlock, the calling
 * thread's identity as worker / lcore / statistics slot, the visible lcores,
 * the deployment mode, and the port and packet-buffer hooks. The identity and
 * clock calls read thread-locals only, so per-packet paths may call them freely.
 */
#ifndef NV_RT_H
#define NV_RT_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

/* Number of statistics slots; slot 0 doubles as the control thread's slot. */
#define NV_RT_MAX_SLOTS 64

/* Deployment modes, set once by the engine before plug-ins are discovered. */
#define NV_DEPLOYMENT_MODE_INLINE 0
#define NV_DEPLOYMENT_MODE_MIRROR 1
#define NV_DEPLOYMENT_MODE_PCAP 2

/* The calling thread's worker id; -1 (no worker) on every new thread. */
NV_API extern __thread int32_t g_nv_thread_worker_id;

/* Monotonic ticks (nanoseconds on this platform). */
NV_API uint64_t nv_rt_tsc_now(void);
/* Ticks per second once the packet-framework environment is initialised, else 0. */
NV_API uint64_t nv_rt_tsc_hz(void);

/* One 32-bit word: 0 free, 1 held. Null words are ignored. Never hold across a blocking call. */
NV_API void nv_rt_spinlock_init(volatile uint32_t *lock);
NV_API void nv_rt_spinlock_lock(volatile uint32_t *lock);
NV_API void nv_rt_spinlock_unlock(volatile uint32_t *lock);

NV_API void nv_set_thread_worker_id(int32_t id);
NV_API void nv_clear_thread_worker_id(void);
/* Worker id if set, else the shim lcore id when it is 0..63, else -1. */
NV_API int32_t nv_current_worker_id(void);
/* As nv_current_worker_id, with -1 reported as 0. */
NV_API int32_t nv_current_lcore_id(void);
NV_API int32_t nv_rt_current_lcore_id(void);
/* Shim lcore id when below 64, else the worker id when 0..63, else 0. */
NV_API uint32_t nv_current_stats_slot(void);
/* primary when below 64, else fallback when below 64, else 0. */
NV_API uint32_t nv_stats_slot(uint32_t primary, uint32_t fallback);
/* Writes the enabled lcore ids ascending (at most capacity); returns how many were written. */
NV_API uint32_t nv_visible_lcore_ids(uint32_t *out, uint32_t capacity);

NV_API int32_t nv_runtime_deployment_mode(void);
NV_API void nv_runtime_deployment_mode_set_internal(int32_t mode);

struct rte_mbuf;

/* The port's own MAC from the packet framework: 0, or -1 (always -1 on the shim, which has no ports). */
NV_API int nv_rt_port_get_mac(uint16_t port, uint8_t out[6]);
/* The peer MAC of the first port-table entry with this id: 0, or -1 when absent or not known. */
NV_API int nv_rt_port_get_peer_mac(uint16_t port, uint8_t out[6]);
/* One packet buffer from the application settings' pool; null without a pool or when it is empty. */
NV_API struct rte_mbuf *nv_pktmbuf_alloc(void);
NV_API int nv_rt_has_pktmbuf_pool(void);
/* Transmits nothing and returns 0: callers keep the buffers and free them. */
NV_API uint16_t nv_tx_burst(uint16_t port, uint16_t queue, struct rte_mbuf **packets, uint16_t count);

NV_EXTERN_C_END

#endif
