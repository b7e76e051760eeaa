/*
 * Packet buffers of the packet-framework shim: elements of a packet-buffer pool
 * with the header below, an optional private area after it, and the data
 * buffer at (80 + private size) rounded up to 128 from the element start.
 */
#ifndef NV_RTE_MBUF_H
#define NV_RTE_MBUF_H

#include <stdint.h>

#include "nv_api.h"
#include "rte_mempool.h"

NV_EXTERN_C_BEGIN

/* Headroom of a fresh buffer whose data room holds at least this much (else 0). */
#define RTE_PKTMBUF_HEADROOM 128

struct rte_mbuf {
    void *buf_addr;
    uint16_t data_off; /* headroom: data starts at buf_addr + data_off */
    uint16_t refcnt; /* changed atomically */
    uint16_t nb_segs;
    uint16_t port;
    uint64_t ol_flags;
    uint32_t packet_type;
    uint32_t pkt_len; /* whole chain */
    uint16_t data_len; /* this segment */
    uint16_t buf_len;
    uint16_t priv_size;
    struct rte_mempool *pool;
    struct rte_mbuf *next;
};

/* The socket id is accepted for the framework's call shape and not used. */
NV_API struct rte_mempool *rte_pktmbuf_pool_create(const char *name, unsigned n, unsigned cache_size,
                                                   uint16_t priv_size, uint16_t data_room_size, int socket_id);
/* A reset buffer (one segment, no data, headroom as when created), or null. */
NV_API struct rte_mbuf *rte_pktmbuf_alloc(struct rte_mempool *mp);
/* Drops one reference; the last one returns the segment to its pool. */
NV_API void rte_pktmbuf_free_seg(struct rte_mbuf *m);
NV_API void rte_pktmbuf_free(struct rte_mbuf *m);
NV_API void rte_pktmbuf_free_bulk(struct rte_mbuf **mbufs, unsigned count);

NV_EXTERN_C_END

#endif
