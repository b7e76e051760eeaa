#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "nv/nv_app_conf.h"
#include "nv/nv_rt.h"
#include "nv/rte_eal.h"
#include "nv/rte_mbuf.h"
#include "shim/shim_eal_state.h"

namespace {

struct Identity {
    int32_t worker;
    int32_t lcore;
    int32_t rt_lcore;
    uint32_t slot;
};

/* Every case runs on a fresh thread, so it starts from the thread-local defaults. */
Identity identity_on_new_thread(int32_t worker_id, int32_t shim_lcore) {
    Identity seen{};
    std::thread t([&] {
        if (worker_id != -1) nv_set_thread_worker_id(worker_id);
        if (shim_lcore != -1) nv_shim_thread_lcore_id = shim_lcore;
        seen = {nv_current_worker_id(), nv_current_lcore_id(), nv_rt_current_lcore_id(), nv_current_stats_slot()};
    });
    t.join();
    return seen;
}

TEST(ThreadIdentity, NewThreadsStartUnset) {
    int32_t worker = 0, lcore = 0;
    std::thread t([&] {
        worker = g_nv_thread_worker_id;
        lcore = nv_shim_thread_lcore_id;
    });
    t.join();
    EXPECT_EQ(worker, -1);
    EXPECT_EQ(lcore, -1);
}

TEST(ThreadIdentity, WorkerLcoreAndSlotPerThread) {
    struct Case {
        int32_t worker_id, shim_lcore;
        Identity want;
    };
    const Case cases[] = {
        {-1, -1, {-1, 0, 0, 0}}, /* neither: no worker, lcore 0, slot 0 */
        {5, -1, {5, 5, 5, 5}}, /* worker only */
        {-1, 3, {3, 3, 3, 3}}, /* shim lcore only */
        {7, 2, {7, 7, 7, 2}}, /* both: the slot follows the shim lcore */
        {70, -1, {70, 70, 70, 0}}, /* worker outside the slot range */
        {-1, 64, {-1, 0, 0, 0}}, /* "no lcore" marker of the iterator */
    };
    for (const Case &c : cases) {
        Identity got = identity_on_new_thread(c.worker_id, c.shim_lcore);
        SCOPED_TRACE(testing::Message() << "worker " << c.worker_id << " shim lcore " << c.shim_lcore);
        EXPECT_EQ(got.worker, c.want.worker);
        EXPECT_EQ(got.lcore, c.want.lcore);
        EXPECT_EQ(got.rt_lcore, c.want.rt_lcore);
        EXPECT_EQ(got.slot, c.want.slot);
    }
}

TEST(ThreadIdentity, ClearRestoresNoWorker) {
    std::thread t([] {
        nv_set_thread_worker_id(9);
        EXPECT_EQ(nv_current_worker_id(), 9);
        nv_clear_thread_worker_id();
        EXPECT_EQ(nv_current_worker_id(), -1);
        EXPECT_EQ(nv_current_stats_slot(), 0u);
    });
    t.join();
}

TEST(ThreadIdentity, StatsSlotChoice) {
    EXPECT_EQ(nv_stats_slot(70, 70), 0u);
    EXPECT_EQ(nv_stats_slot(70, 2), 2u);
    EXPECT_EQ(nv_stats_slot(63, 2), 63u);
    EXPECT_EQ(nv_stats_slot(static_cast<uint32_t>(-1), 4), 4u);
}

class VisibleLcores : public testing::Test {
protected:
    void TearDown() override { rte_eal_cleanup(); }
};

TEST_F(VisibleLcores, CapacityBoundsAndDefault) {
    uint32_t ids[64];
    ids[0] = 99;
    EXPECT_EQ(nv_visible_lcore_ids(ids, 0), 0u);
    EXPECT_EQ(ids[0], 99u);

    rte_eal_init(0, nullptr);
    g_shim_lcore_enabled[1].store(1); /* lcores 0 and 1 enabled */
    EXPECT_EQ(nv_visible_lcore_ids(ids, 1), 1u);
    EXPECT_EQ(ids[0], 0u);
    ids[1] = 99;
    EXPECT_EQ(nv_visible_lcore_ids(ids, 64), 2u);
    EXPECT_EQ(ids[1], 1u);

    /* Only a non-main lcore: the list still reports lcore 0 when nothing fits. */
    g_shim_lcore_enabled[0].store(0);
    g_shim_lcore_enabled[1].store(0);
    EXPECT_EQ(nv_visible_lcore_ids(ids, 4), 1u);
    EXPECT_EQ(ids[0], 0u);
}

TEST_F(VisibleLcores, BeforeInitEveryLcoreIsVisible) {
    uint32_t ids[64];
    ASSERT_EQ(nv_visible_lcore_ids(ids, 64), 64u);
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(ids[i], i);
    EXPECT_EQ(nv_visible_lcore_ids(ids, 3), 3u);
}

TEST(Spinlock, MutualExclusionUnderContention) {
    volatile uint32_t lock = 1;
    nv_rt_spinlock_init(&lock);
    EXPECT_EQ(lock, 0u);
    constexpr int kThreads = 6;
    constexpr int kIncrements = 20000;
    uint64_t counter = 0; /* plain on purpose: only the lock protects it */
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i) {
                nv_rt_spinlock_lock(&lock);
                uint64_t v = counter;
                counter = v + 1;
                nv_rt_spinlock_unlock(&lock);
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(counter, static_cast<uint64_t>(kThreads) * kIncrements);
    EXPECT_EQ(lock, 0u);
}

TEST(Spinlock, NullWordIsIgnored) {
    nv_rt_spinlock_init(nullptr);
    nv_rt_spinlock_lock(nullptr);
    nv_rt_spinlock_unlock(nullptr);
}

TEST(Clock, MonotonicAndHzFollowsShim) {
    rte_eal_cleanup();
    uint64_t a = nv_rt_tsc_now();
    uint64_t b = nv_rt_tsc_now();
    EXPECT_LE(a, b);
    rte_eal_init(0, nullptr);
    EXPECT_EQ(nv_rt_tsc_hz(), 1000000000u);
    rte_eal_cleanup();
}

TEST(DeploymentMode, RoundTrip) {
    int32_t before = nv_runtime_deployment_mode();
    for (int32_t mode : {NV_DEPLOYMENT_MODE_MIRROR, NV_DEPLOYMENT_MODE_PCAP, NV_DEPLOYMENT_MODE_INLINE}) {
        nv_runtime_deployment_mode_set_internal(mode);
        int32_t seen = -1;
        std::thread t([&] { seen = nv_runtime_deployment_mode(); });
        t.join();
        EXPECT_EQ(seen, mode);
    }
    nv_runtime_deployment_mode_set_internal(before);
}

} /* namespace */

namespace {

nv_app_port_conf port_entry(uint16_t id, uint8_t mac_tail, uint8_t known) {
    nv_app_port_conf e{};
    e.port_id = id;
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, mac_tail};
    std::memcpy(e.peer_mac, mac, sizeof mac);
    e.peer_mac_known = known;
    return e;
}

class PortHooks : public testing::Test {
protected:
    void SetUp() override {
        saved_ = g_app_conf;
        g_app_conf.nb_ports = 3;
        g_app_conf.ports[0] = port_entry(0, 0x01, 1);
        g_app_conf.ports[1] = port_entry(1, 0x02, 0);
        /* A later entry with the same id must not be consulted. */
        g_app_conf.ports[2] = port_entry(1, 0x03, 1);
        /* Beyond the entry count: present in memory but not part of the table. */
        g_app_conf.ports[3] = port_entry(7, 0x07, 1);
    }
    void TearDown() override { g_app_conf = saved_; }
    nv_app_conf saved_{};
};

TEST_F(PortHooks, PeerMacLookup) {
    uint8_t mac[6] = {};
    ASSERT_EQ(nv_rt_port_get_peer_mac(0, mac), 0);
    EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), (std::vector<uint8_t>{0x02, 0, 0, 0, 0, 0x01}));

    uint8_t untouched[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(nv_rt_port_get_peer_mac(1, untouched), -1); /* first match has no known MAC */
    EXPECT_EQ(nv_rt_port_get_peer_mac(7, untouched), -1); /* beyond the entry count */
    EXPECT_EQ(nv_rt_port_get_peer_mac(9, untouched), -1); /* not in the table */
    EXPECT_EQ(untouched[0], 9);
    EXPECT_EQ(nv_rt_port_get_peer_mac(0, nullptr), -1);

    /* An entry count larger than the table reads no further than the table. */
    g_app_conf.nb_ports = 0xFFFF;
    EXPECT_EQ(nv_rt_port_get_peer_mac(7, mac), 0);
}

TEST_F(PortHooks, OwnMacComesFromTheFrameworkWhichHasNoPorts) {
    uint8_t mac[6];
    EXPECT_EQ(nv_rt_port_get_mac(0, mac), -1);
    EXPECT_EQ(nv_rt_port_get_mac(0, nullptr), -1);
}

TEST_F(PortHooks, PacketBufferHooks) {
    g_app_conf.pktmbuf_pool = nullptr;
    EXPECT_EQ(nv_rt_has_pktmbuf_pool(), 0);
    EXPECT_EQ(nv_pktmbuf_alloc(), nullptr);

    struct rte_mempool *pool = rte_pktmbuf_pool_create("hooks", 1, 0, 0, 256, 0);
    ASSERT_NE(pool, nullptr);
    g_app_conf.pktmbuf_pool = pool;
    EXPECT_EQ(nv_rt_has_pktmbuf_pool(), 1);
    struct rte_mbuf *m = nv_pktmbuf_alloc();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(nv_pktmbuf_alloc(), nullptr); /* pool of one is empty now */

    struct rte_mbuf *burst[1] = {m};
    EXPECT_EQ(nv_tx_burst(0, 0, burst, 1), 0);
    EXPECT_EQ(nv_tx_burst(3, 9, nullptr, 0xFFFF), 0);
    EXPECT_EQ(rte_mempool_avail_count(pool), 0u); /* the caller still owns the buffer */
    rte_pktmbuf_free(m);
    EXPECT_EQ(rte_mempool_avail_count(pool), 1u);
    rte_mempool_free(pool);
}

TEST(AppConf, InitialData) {
    EXPECT_EQ(sizeof(nv_app_port_conf), 20u);
    EXPECT_EQ(g_app_conf.burst_size, 32u);
    EXPECT_EQ(g_app_conf.tx_defer_ring_size, 256u);
    EXPECT_EQ(g_app_conf.running, 1u);
    EXPECT_EQ(g_app_conf.pktmbuf_pool, nullptr);
}

} /* namespace */
