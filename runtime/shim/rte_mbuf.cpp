#include <cstddef>
#include <cstring>

#include "nv/rte_mbuf.h"
#include "shim/shim_mempool.h"

namespace {

/* Fixed room for the header in front of the private area and data buffer. */
constexpr size_t kHeaderRoom = 80;
constexpr size_t kDataAlign = 128;
static_assert(sizeof(struct rte_mbuf) <= kHeaderRoom, "packet-buffer header outgrew its room");

struct pktmbuf_pool_private {
    uint16_t data_room_size;
    uint16_t priv_size;
};

size_t data_offset(uint16_t priv_size) { return (kHeaderRoom + priv_size + kDataAlign - 1) / kDataAlign * kDataAlign; }

uint16_t fresh_headroom(uint16_t buf_len) { return buf_len >= RTE_PKTMBUF_HEADROOM ? RTE_PKTMBUF_HEADROOM : 0; }

void pool_init(struct rte_mempool *mp, void *arg) {
    std::memcpy(nv_shim_mempool_priv(mp), arg, sizeof(pktmbuf_pool_private));
}

void mbuf_init(struct rte_mempool *mp, void *, void *obj, unsigned) {
    const auto *pp = static_cast<const pktmbuf_pool_private *>(nv_shim_mempool_priv(mp));
    auto *m = static_cast<struct rte_mbuf *>(obj);
    std::memset(m, 0, sizeof *m);
    m->buf_addr = static_cast<uint8_t *>(obj) + data_offset(pp->priv_size);
    m->buf_len = pp->data_room_size;
    m->priv_size = pp->priv_size;
    m->refcnt = 1;
    m->nb_segs = 1;
    m->port = 0xFFFF;
    m->pool = mp;
    m->next = nullptr;
    m->data_off = fresh_headroom(m->buf_len);
}

} /* namespace */

struct rte_mempool *rte_pktmbuf_pool_create(const char *name, unsigned n, unsigned cache_size, uint16_t priv_size,
                                            uint16_t data_room_size, int /*socket_id*/) {
    pktmbuf_pool_private pp{data_room_size, priv_size};
    unsigned elt_size = static_cast<unsigned>(data_offset(priv_size)) + data_room_size;
    return rte_mempool_create(name, n, elt_size, cache_size, sizeof pp, pool_init, &pp, mbuf_init, nullptr);
}

struct rte_mbuf *rte_pktmbuf_alloc(struct rte_mempool *mp) {
    void *obj = nullptr;
    if (mp == nullptr || rte_mempool_get_bulk(mp, &obj, 1) != 0) return nullptr;
    auto *m = static_cast<struct rte_mbuf *>(obj);
    __atomic_store_n(&m->refcnt, static_cast<uint16_t>(1), __ATOMIC_RELAXED);
    m->nb_segs = 1;
    m->next = nullptr;
    m->data_len = 0;
    m->pkt_len = 0;
    m->port = 0xFFFF;
    m->ol_flags = 0;
    m->packet_type = 0;
    m->data_off = fresh_headroom(m->buf_len);
    return m;
}

void rte_pktmbuf_free_seg(struct rte_mbuf *m) {
    if (m == nullptr) return;
    if (__atomic_fetch_sub(&m->refcnt, static_cast<uint16_t>(1), __ATOMIC_ACQ_REL) != 1) return;
    m->next = nullptr;
    __atomic_store_n(&m->refcnt, static_cast<uint16_t>(1), __ATOMIC_RELAXED);
    m->nb_segs = 1;
    if (m->pool != nullptr) {
        void *obj = m;
        rte_mempool_put_bulk(m->pool, &obj, 1);
    }
}

void rte_pktmbuf_free(struct rte_mbuf *m) {
    while (m != nullptr) {
        struct rte_mbuf *next = m->next; /* read before the segment can be reused */
        rte_pktmbuf_free_seg(m);
        m = next;
    }
}

void rte_pktmbuf_free_bulk(struct rte_mbuf **mbufs, unsigned count) {
    if (mbufs == nullptr) return;
    for (unsigned i = 0; i < count; ++i) rte_pktmbuf_free(mbufs[i]);
}
