#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <random>
#include <thread>
#include <vector>

#include "flow_table_test_support.h"
#include "flowlog_recorder.h"
#include "nv/nv_rt.h"

using namespace flowtest;

namespace {

TEST(FlowTableStress, TwoWorkersCreatingOneTupleGetOneFlow) {
    constexpr uint16_t kRounds = 400;
    TablePtr t = make_table(1024, 0);
    std::vector<nv_flow_lookup_result> got[2];
    std::barrier sync(2);
    auto worker = [&](int id) {
        nv_set_thread_worker_id(id);
        got[id].resize(kRounds);
        for (uint16_t r = 0; r < kRounds; ++r) {
            sync.arrive_and_wait();
            got[id][r] = id == 0 ? open_tcp(t.get(), r + 1, kSec) : open_reverse(t.get(), r + 1, kSec);
            nv_flow_release(t.get(), got[id][r].flow);
        }
        nv_clear_thread_worker_id();
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();

    for (uint16_t r = 0; r < kRounds; ++r) {
        ASSERT_NE(got[0][r].flow, nullptr);
        EXPECT_EQ(got[0][r].flow, got[1][r].flow) << r;
        EXPECT_EQ(got[0][r].created + got[1][r].created, 1) << r;
        /* Whoever created it owns the orientation; the other one sees its reverse. */
        EXPECT_EQ(got[0][r].reversed + got[1][r].reversed, 1u) << r;
    }
    nv_flow_table_snapshot snap{};
    nv_flow_table_get_snapshot(t.get(), &snap);
    EXPECT_EQ(snap.active, kRounds);
    EXPECT_EQ(snap.inserts, kRounds);
    EXPECT_EQ(snap.hits, kRounds);
    EXPECT_EQ(snap.misses, kRounds);
    /* Entries returned by the losers are back on the free list: the table can fill up. */
    for (uint32_t p = 0; p < 1024 - kRounds; ++p) {
        nv_flow_lookup_result r = open_tcp(t.get(), static_cast<uint16_t>(10000 + p), kSec);
        ASSERT_EQ(r.created, 1);
        nv_flow_release(t.get(), r.flow);
    }
    EXPECT_EQ(t->evictions.load(), 0u);
}

/* Workers run the packet path over more 5-tuples than the table holds while a control thread
 * expires and emits UPDATE records and a live sampler pins everything: every flow created must
 * end exactly once, and nothing may stay pinned, retired or counted active after the flush. */
TEST(FlowTableStress, PacketPathExpiryUpdatesAndLiveSampling) {
    constexpr int kWorkers = 4;
    const int kPackets = stress_count(5000);
    FlowlogRecorder recorder;
    recorder.install();
    TablePtr t = make_table(48, 0);
    std::atomic<uint32_t> freed{0};
    nv_flow_table_set_flow_free_callback(
        t.get(), [](nv_flow *, void *c) { static_cast<std::atomic<uint32_t> *>(c)->fetch_add(1); }, &freed);

    std::atomic<uint64_t> clock_ms{1000};
    std::atomic<int> running{kWorkers};
    std::atomic<uint64_t> refused{0};

    auto worker = [&](int id) {
        nv_set_thread_worker_id(id);
        std::mt19937 rng(id);
        for (int i = 0; i < kPackets; ++i) {
            const uint16_t port = static_cast<uint16_t>(rng() % 96 + 1);
            const uint64_t now = clock_ms.load() * kMs;
            nv_flow_lookup_result r = rng() & 1 ? open_tcp(t.get(), port, now) : open_reverse(t.get(), port, now);
            if (r.flow == nullptr) {
                refused.fetch_add(1);
                continue;
            }
            nv_flow_entry_lock(t.get(), r.flow);
            nv_flow_update_packet(r.flow, static_cast<uint8_t>(r.reversed), 100,
                                  i % 50 == 0 ? NV_FLOW_TCP_FIN : NV_FLOW_TCP_ACK, 10, now);
            if (i % 7 == 0) r.flow->requested_tier = NV_FLOW_TIER_LONG_LIVED;
            nv_flow_apply_expire_tier(t.get(), r.flow);
            if (r.flow->new_logged == 0) nv_flowlog_new_at(nv_flowlog_get_instance(), r.flow, now / kMs, id);
            nv_flow_entry_unlock(t.get(), r.flow);
            nv_flow_release(t.get(), r.flow);
        }
        nv_clear_thread_worker_id();
        running.fetch_sub(1);
    };
    auto control = [&] {
        while (running.load() > 0) {
            const uint64_t now_ms = clock_ms.fetch_add(5) + 5;
            for (uint8_t tier = 0; tier < 3; ++tier) nv_flow_expire_tier(t.get(), now_ms * kMs, tier, 20 * kMs);
            nv_flowlog_emit_updates(t.get(), recorder.handle(), now_ms - now_ms % 10, 15);
        }
    };
    auto sampler = [&] {
        std::vector<nv_flow *> out(48);
        while (running.load() > 0) {
            const uint32_t n = nv_flow_live_pin_all(t.get(), out.data());
            for (uint32_t i = 0; i < n; ++i) {
                if (nv_flow_entry_trylock(t.get(), out[i])) {
                    volatile uint64_t bytes = out[i]->bytes_in;
                    (void)bytes;
                    nv_flow_entry_unlock(t.get(), out[i]);
                }
                nv_flow_live_release(t.get(), out[i]);
            }
            nv_flow_live_reclaim(t.get());
        }
    };

    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) threads.emplace_back(worker, w);
    threads.emplace_back(control);
    threads.emplace_back(sampler);
    for (std::thread &th : threads) th.join();

    nv_flow_table_flush(t.get());
    nv_flow_table_snapshot snap{};
    nv_flow_table_get_snapshot(t.get(), &snap);
    EXPECT_EQ(snap.active, 0u);
    EXPECT_EQ(t->retired_pending.load(), 0u);
    for (uint32_t i = 0; i < 48; ++i) {
        EXPECT_EQ(t->pins[i].load(), 0u) << i;
        EXPECT_EQ(t->state[i].load(), NV_FLOW_ENTRY_FREE) << i;
    }
    EXPECT_GT(snap.evictions + snap.expirations, 0u);
    EXPECT_EQ(freed.load(), snap.inserts);
    EXPECT_EQ(recorder.records_of(FlowlogRecord::kEnd).size(), snap.inserts);
    EXPECT_EQ(recorder.records_of(FlowlogRecord::kNew).size(), snap.inserts);
    EXPECT_EQ(snap.lookups, uint64_t{kWorkers} * kPackets);
}

} /* namespace */
