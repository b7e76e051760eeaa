#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nv/nv_errno.h"
#include "nv/rte_eal.h"
#include "nv/rte_ethdev.h"
#include "nv/rte_mbuf.h"
#include "nv/rte_mempool.h"
#include "shim/shim_eal_state.h"

namespace {

class Eal : public testing::Test {
protected:
    void TearDown() override { rte_eal_cleanup(); }
};

int eal_init_with(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    return rte_eal_init(static_cast<int>(argv.size()), argv.data());
}

TEST_F(Eal, InitReturnsIndexOfSeparator) {
    EXPECT_EQ(eal_init_with({"prog", "-l", "0", "--", "-c", "x"}), 3);
    EXPECT_EQ(eal_init_with({"prog", "-l", "0", "-c"}), 3);
    EXPECT_EQ(eal_init_with({"prog", "--", "--"}), 1);
    EXPECT_EQ(eal_init_with({"--", "x"}), 1); /* the program name is never the separator */
    EXPECT_EQ(eal_init_with({"prog"}), 0);
}

TEST_F(Eal, OneLcoreOnTheInitialisingThread) {
    rte_eal_cleanup();
    EXPECT_EQ(rte_lcore_count(), 0u);
    EXPECT_TRUE(rte_lcore_is_enabled(5)); /* not initialised: every lcore counts */
    EXPECT_FALSE(rte_lcore_is_enabled(64));
    EXPECT_EQ(rte_get_next_lcore(0, 0, 0), 1u);

    eal_init_with({"prog"});
    EXPECT_EQ(rte_lcore_count(), 1u);
    EXPECT_EQ(rte_get_main_lcore(), 0u);
    EXPECT_EQ(rte_lcore_id(), 0u);
    EXPECT_TRUE(rte_lcore_is_enabled(0));
    EXPECT_FALSE(rte_lcore_is_enabled(1));
    EXPECT_EQ(rte_get_next_lcore(static_cast<unsigned>(-1), 0, 0), 0u);
    EXPECT_EQ(rte_get_next_lcore(static_cast<unsigned>(-1), 1, 0), 64u);
    EXPECT_EQ(rte_get_next_lcore(0, 0, 1), 64u); /* no wrap-around */
    EXPECT_EQ(nv_shim_timer_hz(), 1000000000u);

    unsigned other = 0;
    std::thread t([&] { other = rte_lcore_id(); });
    t.join();
    EXPECT_EQ(other, 0xFFFFFFFFu);

    EXPECT_EQ(rte_eal_cleanup(), 0);
    EXPECT_EQ(rte_lcore_count(), 0u);
    EXPECT_EQ(nv_shim_thread_lcore_id, -1);
}

TEST(ShimTimer, FrequencyFromTimebase) {
    struct Case {
        uint32_t numer, denom;
        uint64_t hz;
    };
    const Case cases[] = {
        {1, 1, 1000000000u}, /* nanosecond ticks */
        {125, 3, 24000000u}, /* 41.67 ns ticks */
        {0, 1, 0}, /* no timebase */
        {4000000000u, 1, 1000000000u}, /* denominator * 10^9 below the numerator */
    };
    for (const Case &c : cases)
        EXPECT_EQ(nv_shim_timer_hz_from_timebase(c.numer, c.denom), c.hz) << c.numer << "/" << c.denom;
}

int launched_calls = 0;
int count_launch(void *arg) {
    ++launched_calls;
    return *static_cast<int *>(arg);
}

TEST_F(Eal, LaunchRunsOnlyOnTheCallingThread) {
    eal_init_with({"prog"});
    int result = 42;
    launched_calls = 0;
    EXPECT_EQ(rte_eal_remote_launch(count_launch, &result, 1), -NV_ENOTSUP);
    EXPECT_EQ(rte_eal_mp_remote_launch(count_launch, &result, 0), 0);
    EXPECT_EQ(launched_calls, 0);
    EXPECT_EQ(rte_eal_mp_remote_launch(count_launch, &result, 1), 42);
    EXPECT_EQ(launched_calls, 1);
    EXPECT_EQ(rte_eal_wait_lcore(0), 0);
    rte_eal_mp_wait_lcore();
}

TEST(ShimStrerror, TextsFollowTheFixedNumbers) {
    EXPECT_STREQ(rte_strerror(NV_EINVAL), std::strerror(EINVAL));
    EXPECT_STREQ(rte_strerror(NV_ENODEV), std::strerror(ENODEV));
    EXPECT_STREQ(rte_strerror(NV_ENOTSUP), std::strerror(ENOTSUP));
    EXPECT_STREQ(rte_strerror(NV_EDQUOT), std::strerror(EDQUOT));
    EXPECT_STREQ(rte_strerror(NV_EOVERFLOW), std::strerror(EOVERFLOW));
    EXPECT_STREQ(rte_strerror(NV_EAGAIN), std::strerror(EAGAIN));
}

TEST(ShimEthdev, NoDevices) {
    EXPECT_EQ(rte_eth_dev_count_avail(), 0);
    EXPECT_EQ(rte_eth_find_next(0), 4);
    EXPECT_EQ(rte_eth_dev_is_valid_port(0), 0);
    EXPECT_EQ(rte_eth_dev_socket_id(0), 0);

    struct rte_eth_dev_info info;
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(rte_eth_dev_info_get(0, &info), -NV_ENODEV);
    EXPECT_STREQ(info.driver_name, "nv_shim_none");
    EXPECT_EQ(info.max_rx_queues, 0);
    EXPECT_EQ(info.flow_type_rss_offloads, 0u);

    struct rte_ether_addr mac;
    std::memset(&mac, 0xAB, sizeof mac);
    EXPECT_EQ(rte_eth_macaddr_get(0, &mac), -NV_ENODEV);
    for (uint8_t b : mac.addr_bytes) EXPECT_EQ(b, 0);

    struct rte_eth_stats stats;
    std::memset(&stats, 0xAB, sizeof stats);
    EXPECT_EQ(rte_eth_stats_get(0, &stats), -NV_ENODEV);
    EXPECT_EQ(stats.ipackets, 0u);
    EXPECT_EQ(stats.rx_nombuf, 0u);

    struct rte_eth_conf conf {};
    uint16_t rx = 1024, tx = 1024;
    const int results[] = {
        rte_eth_dev_configure(0, 1, 1, &conf),
        rte_eth_dev_adjust_nb_rx_tx_desc(0, &rx, &tx),
        rte_eth_rx_queue_setup(0, 0, rx, 0, nullptr, nullptr),
        rte_eth_tx_queue_setup(0, 0, tx, 0, nullptr),
        rte_eth_dev_start(0),
        rte_eth_dev_stop(0),
        rte_eth_dev_close(0),
        rte_eth_promiscuous_enable(0),
    };
    for (int r : results) EXPECT_EQ(r, -NV_ENODEV);
}

struct InitLog {
    int pool_inits = 0;
    void *pool_arg = nullptr;
    std::vector<unsigned> indexes;
};

void log_pool_init(struct rte_mempool *, void *arg) {
    auto *log = static_cast<InitLog *>(arg);
    ++log->pool_inits;
    log->pool_arg = arg;
}

void log_obj_init(struct rte_mempool *, void *arg, void *obj, unsigned idx) {
    static_cast<InitLog *>(arg)->indexes.push_back(idx);
    std::memcpy(obj, &idx, sizeof idx); /* tag each element with its index */
}

TEST(Mempool, CreationRejectsEmptyShapes) {
    rte_errno = 0;
    EXPECT_EQ(rte_mempool_create("p", 0, 64, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(rte_errno, 22);
    rte_errno = 0;
    EXPECT_EQ(rte_mempool_create("p", 4, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(rte_errno, 22);
    rte_errno = 0;
    EXPECT_EQ(rte_pktmbuf_pool_create("p", 0, 0, 0, 2176, 0), nullptr);
    EXPECT_EQ(rte_errno, 22);
}

TEST(Mempool, InitOrderStackOrderAndCounts) {
    InitLog log;
    struct rte_mempool *mp = rte_mempool_create("pool", 4, 40, 8, 16, log_pool_init, &log, log_obj_init, &log);
    ASSERT_NE(mp, nullptr);
    EXPECT_EQ(log.pool_inits, 1);
    EXPECT_EQ(log.pool_arg, &log);
    EXPECT_EQ(log.indexes, (std::vector<unsigned>{0, 1, 2, 3}));
    EXPECT_EQ(rte_mempool_avail_count(mp), 4u);
    EXPECT_EQ(rte_mempool_in_use_count(mp), 0u);

    void *objs[5] = {};
    EXPECT_EQ(rte_mempool_get_bulk(mp, objs, 5), -2); /* 5 of 4: none taken */
    EXPECT_EQ(objs[0], nullptr);
    EXPECT_EQ(rte_mempool_avail_count(mp), 4u);

    ASSERT_EQ(rte_mempool_get_bulk(mp, objs, 2), 0); /* out[0] is the top: the last element */
    unsigned first = 0, second = 0;
    std::memcpy(&first, objs[0], sizeof first);
    std::memcpy(&second, objs[1], sizeof second);
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(static_cast<uint8_t *>(objs[0]) - static_cast<uint8_t *>(objs[1]), 128); /* 40 rounded to 128 */
    EXPECT_EQ(rte_mempool_in_use_count(mp), 2u);

    /* Three pushed into room for two: the third is dropped. */
    int foreign = 0;
    void *back[3] = {objs[1], objs[0], &foreign};
    rte_mempool_put_bulk(mp, back, 3);
    EXPECT_EQ(rte_mempool_avail_count(mp), 4u);
    void *top = nullptr;
    ASSERT_EQ(rte_mempool_get_bulk(mp, &top, 1), 0);
    EXPECT_EQ(top, objs[0]); /* pushed in the given order, so the last pushed is on top */
    rte_mempool_put_bulk(mp, &top, 1);

    rte_mempool_free(mp);
    rte_mempool_free(nullptr);
    EXPECT_EQ(rte_mempool_avail_count(nullptr), 0u);
    EXPECT_EQ(rte_mempool_in_use_count(nullptr), 0u);
}

TEST(PacketBuffer, LayoutOfFreshBuffers) {
    struct Case {
        uint16_t priv, room;
        ptrdiff_t data_offset;
        uint16_t headroom;
    };
    const Case cases[] = {
        {0, 2176, 128, 128}, {48, 2176, 128, 128}, {49, 2176, 256, 128},
        {0, 128, 128, 128},  {0, 127, 128, 0},     {200, 64, 384, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "priv " << c.priv << " room " << c.room);
        struct rte_mempool *mp = rte_pktmbuf_pool_create("layout", 2, 0, c.priv, c.room, 0);
        ASSERT_NE(mp, nullptr);
        struct rte_mbuf *m = rte_pktmbuf_alloc(mp);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(static_cast<uint8_t *>(m->buf_addr) - reinterpret_cast<uint8_t *>(m), c.data_offset);
        EXPECT_EQ(m->data_off, c.headroom);
        EXPECT_EQ(m->buf_len, c.room);
        EXPECT_EQ(m->priv_size, c.priv);
        EXPECT_EQ(m->refcnt, 1);
        EXPECT_EQ(m->nb_segs, 1);
        EXPECT_EQ(m->port, 0xFFFF);
        EXPECT_EQ(m->pool, mp);
        EXPECT_EQ(m->next, nullptr);
        /* The whole data room is writable without touching the neighbour. */
        std::memset(m->buf_addr, 0x5A, m->buf_len);
        struct rte_mbuf *n = rte_pktmbuf_alloc(mp);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->refcnt, 1);
        EXPECT_EQ(n->pool, mp);
        rte_pktmbuf_free(m);
        rte_pktmbuf_free(n);
        rte_mempool_free(mp);
    }
}

class PacketPool : public testing::Test {
protected:
    void SetUp() override {
        pool_ = rte_pktmbuf_pool_create("pkt", 4, 0, 0, 2176, 0);
        ASSERT_NE(pool_, nullptr);
    }
    void TearDown() override { rte_mempool_free(pool_); }
    struct rte_mempool *pool_ = nullptr;
};

TEST_F(PacketPool, AllocResetsAReusedBuffer) {
    struct rte_mbuf *m = rte_pktmbuf_alloc(pool_);
    ASSERT_NE(m, nullptr);
    m->data_len = 60;
    m->pkt_len = 60;
    m->port = 1;
    m->ol_flags = 7;
    m->packet_type = 9;
    m->data_off = 10;
    rte_pktmbuf_free(m);
    struct rte_mbuf *again = rte_pktmbuf_alloc(pool_);
    ASSERT_EQ(again, m);
    EXPECT_EQ(again->data_len, 0);
    EXPECT_EQ(again->pkt_len, 0u);
    EXPECT_EQ(again->port, 0xFFFF);
    EXPECT_EQ(again->ol_flags, 0u);
    EXPECT_EQ(again->packet_type, 0u);
    EXPECT_EQ(again->data_off, 128);
    rte_pktmbuf_free(again);

    EXPECT_EQ(rte_pktmbuf_alloc(nullptr), nullptr);
    struct rte_mbuf *all[4];
    for (auto &b : all) ASSERT_NE(b = rte_pktmbuf_alloc(pool_), nullptr);
    EXPECT_EQ(rte_pktmbuf_alloc(pool_), nullptr);
    rte_pktmbuf_free_bulk(all, 4);
    EXPECT_EQ(rte_mempool_avail_count(pool_), 4u);
}

TEST_F(PacketPool, SharedReferenceOnlyDecrements) {
    struct rte_mbuf *m = rte_pktmbuf_alloc(pool_);
    ASSERT_NE(m, nullptr);
    m->refcnt = 2;
    rte_pktmbuf_free(m);
    EXPECT_EQ(m->refcnt, 1);
    EXPECT_EQ(rte_mempool_avail_count(pool_), 3u);
    rte_pktmbuf_free(m);
    EXPECT_EQ(rte_mempool_avail_count(pool_), 4u);
    rte_pktmbuf_free(nullptr);
    rte_pktmbuf_free_seg(nullptr);
}

TEST_F(PacketPool, FreeReleasesWholeChainsAndResetsSegments) {
    struct rte_mbuf *seg[3];
    for (auto &s : seg) ASSERT_NE(s = rte_pktmbuf_alloc(pool_), nullptr);
    seg[0]->next = seg[1];
    seg[1]->next = seg[2];
    seg[0]->nb_segs = 3;
    struct rte_mbuf *single = rte_pktmbuf_alloc(pool_);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(rte_mempool_avail_count(pool_), 0u);

    struct rte_mbuf *chains[2] = {seg[0], single};
    rte_pktmbuf_free_bulk(chains, 2);
    EXPECT_EQ(rte_mempool_avail_count(pool_), 4u);
    for (auto *s : seg) {
        EXPECT_EQ(s->next, nullptr);
        EXPECT_EQ(s->nb_segs, 1);
        EXPECT_EQ(s->refcnt, 1);
    }

    /* free_seg releases only the segment it is given. */
    ASSERT_NE(seg[0] = rte_pktmbuf_alloc(pool_), nullptr);
    ASSERT_NE(seg[1] = rte_pktmbuf_alloc(pool_), nullptr);
    seg[0]->next = seg[1];
    rte_pktmbuf_free_seg(seg[0]);
    EXPECT_EQ(rte_mempool_avail_count(pool_), 3u);
    rte_pktmbuf_free(seg[1]);
    EXPECT_EQ(rte_mempool_avail_count(pool_), 4u);
}

TEST(PacketPoolThreads, SharedPoolNeverHandsOutABufferTwice) {
    constexpr unsigned kBuffers = 64;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    struct rte_mempool *mp = rte_pktmbuf_pool_create("shared", kBuffers, 0, 0, 256, 0);
    ASSERT_NE(mp, nullptr);
    std::atomic<int> clashes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                struct rte_mbuf *m = rte_pktmbuf_alloc(mp);
                if (m == nullptr) continue;
                auto *data = static_cast<uint8_t *>(m->buf_addr) + m->data_off;
                int tag = t * kRounds + i;
                std::memcpy(data, &tag, sizeof tag);
                int seen = -1;
                std::memcpy(&seen, data, sizeof seen);
                if (seen != tag) clashes.fetch_add(1);
                rte_pktmbuf_free(m);
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_EQ(rte_mempool_avail_count(mp), kBuffers);
    rte_mempool_free(mp);
}

} /* namespace */
