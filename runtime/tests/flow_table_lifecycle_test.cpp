#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flow_table_test_support.h"
#include "flowlog_recorder.h"

using namespace flowtest;

namespace {

/* Counts the table's callbacks and logs NEW as the packet path does. */
struct Calls {
    std::vector<uint16_t> ended; /* src ports at flow-end */
    std::vector<uint16_t> freed;
};

class FlowLifecycle : public testing::Test {
protected:
    void SetUp() override { recorder.install(); }

    TablePtr table(uint32_t entries, uint32_t buckets) {
        TablePtr t = make_table(entries, buckets);
        nv_flow_table_set_flow_end_callback(
            t.get(), [](nv_flow *f, void *c) { static_cast<Calls *>(c)->ended.push_back(f->src_port); }, &calls);
        nv_flow_table_set_flow_free_callback(
            t.get(), [](nv_flow *f, void *c) { static_cast<Calls *>(c)->freed.push_back(f->src_port); }, &calls);
        return t;
    }

    /* A new flow with its NEW record queued, released. */
    nv_flow *logged(nv_flow_table *t, uint16_t port, uint64_t time_ns) {
        nv_flow *f = open_tcp(t, port, time_ns).flow;
        nv_flow_entry_lock(t, f);
        nv_flowlog_new_at(nv_flowlog_get_instance(), f, time_ns / kMs, 0);
        nv_flow_entry_unlock(t, f);
        nv_flow_release(t, f);
        return f;
    }

    FlowlogRecorder recorder;
    Calls calls;
};

TEST_F(FlowLifecycle, FullTableOfPinnedFlowsRefusesNewFlowAndRecovers) {
    TablePtr t = table(8, 0);
    std::vector<nv_flow *> pinned;
    for (uint16_t p = 1; p <= 8; ++p) pinned.push_back(open_tcp(t.get(), p, kSec).flow);
    nv_flow_table_snapshot before{};
    nv_flow_table_get_snapshot(t.get(), &before);

    nv_flow_lookup_result r = open_tcp(t.get(), 100, 2 * kSec);
    EXPECT_EQ(r.flow, nullptr);
    nv_flow_table_snapshot after{};
    nv_flow_table_get_snapshot(t.get(), &after);
    EXPECT_EQ(t->alloc_failures.load(), 1u);
    EXPECT_EQ(after.misses, before.misses + 1);
    EXPECT_EQ(after.hits, before.hits);
    EXPECT_TRUE(calls.ended.empty()) << "pinned victims are not ended while held";

    /* Victims retired while pinned end when their holder lets go; the table works again. */
    for (nv_flow *f : pinned) nv_flow_release(t.get(), f);
    EXPECT_EQ(calls.ended.size(), after.evictions);
    EXPECT_EQ(calls.freed.size(), after.evictions);
    EXPECT_EQ(t->retired_pending.load(), 0u);
    nv_flow_lookup_result again = open_tcp(t.get(), 100, 3 * kSec);
    ASSERT_NE(again.flow, nullptr);
    EXPECT_EQ(again.created, 1);
    nv_flow_release(t.get(), again.flow);
}

TEST_F(FlowLifecycle, ReleaseUnderflowWarnsAndChangesNothing) {
    TablePtr t = table(4, 0);
    nv_flow *f = open_tcp(t.get(), 1, kSec).flow;
    nv_flow_release(t.get(), f);
    uint32_t idx = 0;
    nv_flow_table_entry_index(t.get(), f, &idx);
    for (int call = 0; call < 2; ++call) {
        testing::internal::CaptureStderr();
        nv_flow_release(t.get(), f);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("WARNING engine: Flow release underflow for slot=" + std::to_string(idx) + "\n"),
                  std::string::npos);
        EXPECT_EQ(err.find("underflow", err.find("underflow") + 1), std::string::npos) << "one line per call";
    }
    EXPECT_EQ(pins_of(t.get(), f), 0u);
    EXPECT_EQ(state_of(t.get(), f), NV_FLOW_ENTRY_ACTIVE);
    EXPECT_EQ(nv_flow_table_active_count(t.get()), 1u);
}

TEST_F(FlowLifecycle, RetiredWhilePinnedEndsAtLastRelease) {
    TablePtr t = table(4, 1);
    nv_flow *f = logged(t.get(), 7, 10 * kSec);
    nv_flow *held = open_tcp(t.get(), 7, 10 * kSec).flow;
    nv_flow *held2 = open_tcp(t.get(), 7, 10 * kSec).flow;
    ASSERT_EQ(held, f);
    ASSERT_EQ(held2, f);

    EXPECT_EQ(nv_flow_expire(t.get(), 1000 * kSec, 60 * kSec), 1u);
    EXPECT_EQ(state_of(t.get(), f), NV_FLOW_ENTRY_RETIRED);
    EXPECT_EQ(nv_flow_claim_retired(t.get(), 64), nullptr) << "pins keep it from being claimed";
    nv_flow_release(t.get(), f);
    EXPECT_TRUE(recorder.records_of(FlowlogRecord::kEnd).empty());
    nv_flow_release(t.get(), f);

    std::vector<FlowlogRecord> ends = recorder.records_of(FlowlogRecord::kEnd);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].reason, NV_FLOW_END_TIMEOUT);
    EXPECT_EQ(ends[0].time_ms, 1000000u);
    EXPECT_EQ(state_of(t.get(), f), NV_FLOW_ENTRY_FREE);
    EXPECT_EQ(calls.ended, std::vector<uint16_t>{7});
    EXPECT_EQ(nv_flow_table_active_count(t.get()), 0u);
}

TEST_F(FlowLifecycle, EndRecordOnlyForLoggedFlowsCallbacksForAll) {
    TablePtr t = table(4, 1);
    logged(t.get(), 1, 10 * kSec);
    nv_flow_release(t.get(), open_tcp(t.get(), 2, 10 * kSec).flow);
    EXPECT_EQ(nv_flow_expire(t.get(), 1000 * kSec, 60 * kSec), 2u);

    std::vector<FlowlogRecord> ends = recorder.records_of(FlowlogRecord::kEnd);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].src_port, 1);
    EXPECT_EQ(calls.ended, (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(calls.freed, (std::vector<uint16_t>{1, 2}));
}

TEST_F(FlowLifecycle, RefusedEndRecordIsCountedOnceAndTheEntryFreed) {
    TablePtr t = table(4, 1);
    logged(t.get(), 1, 10 * kSec);
    recorder.set_budget(FlowlogRecord::kEnd, 0);
    EXPECT_EQ(nv_flow_expire(t.get(), 1000 * kSec, 60 * kSec), 1u);
    EXPECT_EQ(recorder.refusals(FlowlogRecord::kEnd), 1u);
    nv_flowlog_drop_stats drops{};
    nv_flowlog_get_drop_stats(recorder.handle(), &drops);
    EXPECT_EQ(drops.dropped[NV_FLOWLOG_END - 1][NV_FLOWLOG_DROP_RING_FULL], 1u);
    EXPECT_EQ(calls.freed.size(), 1u) << "the entry is freed all the same";
    EXPECT_EQ(nv_flow_table_active_count(t.get()), 0u);
}

TEST_F(FlowLifecycle, ARefusedNewStillGetsItsUpdatesAndItsEndWithFullTotals) {
    TablePtr t = table(4, 1);
    recorder.set_budget(FlowlogRecord::kNew, 0);
    nv_flow *f = logged(t.get(), 1, 10 * kSec);
    EXPECT_EQ(f->new_logged, 2) << "offered and refused";
    nv_flow_update_packet(f, 0, 600, 0x10, 0, 11 * kSec);
    nv_flow_update_packet(f, 1, 400, 0x10, 0, 12 * kSec);
    EXPECT_EQ(nv_flowlog_emit_updates(t.get(), recorder.handle(), 15000, 0), 1u);
    nv_flow_update_packet(f, 1, 50, 0x10, 0, 16 * kSec);
    EXPECT_EQ(nv_flow_expire(t.get(), 1000 * kSec, 60 * kSec), 1u);

    const std::vector<FlowlogRecord> records = recorder.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, FlowlogRecord::kUpdate);
    EXPECT_EQ(records[0].bytes_in + records[0].bytes_out, 1000u);
    EXPECT_EQ(records[1].kind, FlowlogRecord::kEnd);
    EXPECT_EQ(records[1].bytes_in + records[1].bytes_out, 1050u);
    const std::vector<nv_flowlog_record> full = recorder.full_records();
    EXPECT_EQ(full[0].interval_bytes_total, 1000u) << "counted from the flow's start";
    EXPECT_EQ(full[1].interval_bytes_total, 50u) << "counted from the UPDATE";
}

/* A one-ring logger that takes 200 us a record: a burst of END records overruns it. */
TEST(FlowTableFlowlogWait, OfflineTablesAndTheFlushWaitForRoomLiveExpiryCountsWhatIsLost) {
    constexpr uint16_t kFlows = 40;
    struct run {
        bool offline;
        bool flush; /* end the flows by the shutdown flush instead of expiry */
    };
    for (const run r : {run{true, false}, run{false, false}, run{false, true}}) {
        SCOPED_TRACE(std::string(r.offline ? "offline" : "live") + (r.flush ? " flush" : " expiry"));
        FlowlogRecorder slow(4, 200);
        slow.install();
        TablePtr t = make_table(64, 64);
        nv_flow_table_set_flowlog_wait(t.get(), r.offline ? 1 : 0);
        EXPECT_EQ(nv_flow_table_flowlog_wait(t.get()), r.offline ? 1 : 0);
        for (uint16_t p = 1; p <= kFlows; ++p) {
            nv_flow *f = open_tcp(t.get(), p, 10 * kSec).flow;
            f->new_logged = 1; /* as if its NEW went out */
            nv_flow_release(t.get(), f);
        }
        if (r.flush)
            EXPECT_EQ(nv_flow_table_flush(t.get()), kFlows);
        else
            EXPECT_EQ(nv_flow_expire(t.get(), 1000 * kSec, 60 * kSec), kFlows);

        const size_t ends = slow.records_of(FlowlogRecord::kEnd).size();
        nv_flowlog_drop_stats drops{};
        nv_flowlog_get_drop_stats(slow.handle(), &drops);
        const uint64_t lost = drops.dropped[NV_FLOWLOG_END - 1][NV_FLOWLOG_DROP_RING_FULL];
        EXPECT_EQ(ends + lost, kFlows) << "every END written or counted once";
        if (r.offline || r.flush)
            EXPECT_EQ(lost, 0u);
        else
            EXPECT_GT(lost, 0u);
        nv_flowlog_set_instance(nullptr);
    }
}

TEST_F(FlowLifecycle, EvictionEndsTheVictimWithReasonEvicted) {
    TablePtr t = table(2, 1);
    logged(t.get(), 1, 10 * kSec);
    logged(t.get(), 2, 20 * kSec);
    nv_flow_release(t.get(), open_tcp(t.get(), 3, 30 * kSec).flow);
    std::vector<FlowlogRecord> ends = recorder.records_of(FlowlogRecord::kEnd);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].src_port, 1);
    EXPECT_EQ(ends[0].reason, NV_FLOW_END_EVICTED);
    EXPECT_EQ(ends[0].time_ms, 10000u) << "end time is the victim's last-seen time";
}

TEST_F(FlowLifecycle, FlushEndsEveryFlowWithShutdownAtItsLastSeen) {
    TablePtr t = table(64, 0);
    for (uint16_t p = 1; p <= 40; ++p) {
        nv_flow *f = logged(t.get(), p, p * kSec);
        if (p % 3 == 0) count_packet(t.get(), f, (p + 100) * kSec, NV_FLOW_TCP_FIN);
        if (p % 5 == 0) {
            f->requested_tier = NV_FLOW_TIER_LONG_LIVED;
            nv_flow_apply_expire_tier(t.get(), f);
        }
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_flow_table_flush(t.get()), 40u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("INFO engine: Flushing 40 active flows"), std::string::npos);

    std::vector<FlowlogRecord> ends = recorder.records_of(FlowlogRecord::kEnd);
    ASSERT_EQ(ends.size(), 40u);
    for (const FlowlogRecord &e : ends) {
        EXPECT_EQ(e.reason, NV_FLOW_END_SHUTDOWN);
        const uint64_t p = e.src_port;
        EXPECT_EQ(e.time_ms, (p % 3 == 0 ? p + 100 : p) * 1000) << p;
    }
    EXPECT_EQ(nv_flow_table_active_count(t.get()), 0u);
    EXPECT_EQ(t->retired_pending.load(), 0u);
    EXPECT_EQ(nv_flow_table_flush(t.get()), 0u);
}

TEST_F(FlowLifecycle, OrphanedPluginStateGoesToTheFreeCallback) {
    TablePtr t = table(4, 0);
    static int state_object;
    nv_flow *f = open_tcp(t.get(), 1, kSec).flow;
    nv_flow_release(t.get(), f);
    nv_flow_table_flush(t.get());
    f->plugin_state[3] = &state_object;
    t->entries[2].plugin_state[0] = &state_object;
    nv_flow_table_set_flow_free_callback(
        t.get(),
        [](nv_flow *flow, void *) {
            for (void *&p : flow->plugin_state) p = nullptr;
        },
        nullptr);

    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_flow_table_release_orphaned_plugin_state(t.get()), 2u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING engine: Flow table shutdown recovered plugin state from 2 flow entries"),
              std::string::npos);
    EXPECT_EQ(f->plugin_state[3], nullptr);
    EXPECT_EQ(nv_flow_table_release_orphaned_plugin_state(t.get()), 0u);
}

TEST(FlowLifecycleDeath, RecycledEntryWithPluginStateStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TablePtr t = make_table(1, 0);
            static int leaked;
            nv_flow *f = open_tcp(t.get(), 1, kSec).flow;
            nv_flow_release(t.get(), f);
            nv_flow_expire(t.get(), 1000 * kSec, kSec);
            f->plugin_state[5] = &leaked;
            open_tcp(t.get(), 2, 1000 * kSec);
        },
        "Flow slot recycle found nonnull plugin state \\(slot=5\\)");
}

TEST_F(FlowLifecycle, LivePinsEndThroughReclaim) {
    TablePtr t = table(8, 0);
    for (uint16_t p = 1; p <= 5; ++p) logged(t.get(), p, kSec);
    std::vector<nv_flow *> out(8);
    ASSERT_EQ(nv_flow_live_pin_all(t.get(), out.data()), 5u);
    uint32_t idx = 0;
    nv_flow_table_entry_index(t.get(), out[0], &idx);
    nv_flow *slot = nv_flow_live_pin_slot(t.get(), idx, nvflow::bucket_of(t.get(), out[0]->flow_id));
    EXPECT_EQ(slot, out[0]);
    EXPECT_EQ(nv_flow_live_pin_slot(t.get(), idx, (nvflow::bucket_of(t.get(), out[0]->flow_id) + 1) % 8), nullptr);
    EXPECT_EQ(nv_flow_live_pin_slot(t.get(), 8, 0), nullptr);
    nv_flow_live_release(t.get(), slot);

    /* Expired while sampled: ended once the live pins are gone and a reclaim runs. */
    EXPECT_EQ(nv_flow_expire(t.get(), 1000 * kSec, kSec), 5u);
    EXPECT_TRUE(recorder.records_of(FlowlogRecord::kEnd).empty());
    for (uint32_t i = 0; i < 5; ++i) nv_flow_live_release(t.get(), out[i]);
    EXPECT_TRUE(recorder.records_of(FlowlogRecord::kEnd).empty());
    nv_flow_live_reclaim(t.get());
    EXPECT_EQ(recorder.records_of(FlowlogRecord::kEnd).size(), 5u);
    EXPECT_EQ(nv_flow_table_active_count(t.get()), 0u);
    EXPECT_EQ(t->reclaim_flag.load(), 0);
}

TEST_F(FlowLifecycle, VisitSeesEveryActiveFlow) {
    TablePtr t = table(16, 0);
    for (uint16_t p = 1; p <= 6; ++p) logged(t.get(), p, kSec);
    nv_flow_release(t.get(), open_tcp(t.get(), 1, kSec).flow);
    nv_flow_expire(t.get(), 1000 * kSec, kSec);
    for (uint16_t p = 10; p < 13; ++p) logged(t.get(), p, 1000 * kSec);
    std::vector<uint16_t> seen;
    nv_flow_table_visit_live(
        t.get(), [](nv_flow *f, void *c) { static_cast<std::vector<uint16_t> *>(c)->push_back(f->src_port); }, &seen);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<uint16_t>{10, 11, 12}));
}

} /* namespace */
