#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "flow_table_test_support.h"
#include "flowlog_recorder.h"

using namespace flowtest;

namespace {

class FlowUpdates : public testing::Test {
protected:
    void SetUp() override { recorder.install(); }

    nv_flow *logged(nv_flow_table *t, uint16_t port, uint64_t time_ms) {
        nv_flow *f = open_tcp(t, port, time_ms * kMs).flow;
        nv_flowlog_new_at(recorder.handle(), f, time_ms, 0);
        nv_flow_release(t, f);
        return f;
    }

    std::multiset<uint16_t> update_ports(uint64_t at_ms) const {
        std::multiset<uint16_t> out;
        for (const FlowlogRecord &r : recorder.records_of(FlowlogRecord::kUpdate))
            if (r.time_ms == at_ms) out.insert(r.src_port);
        return out;
    }

    FlowlogRecorder recorder;
};

TEST_F(FlowUpdates, OnlyLoggedFlowsOlderThanTheBoundary) {
    TablePtr t = make_table(16, 0);
    nv_flow *a = logged(t.get(), 1, 1000);
    logged(t.get(), 2, 1000);
    nv_flow_release(t.get(), open_tcp(t.get(), 3, kSec).flow); /* never logged */
    logged(t.get(), 4, 60000); /* recorded at the boundary already */
    a->requested_tier = NV_FLOW_TIER_LONG_LIVED;
    nv_flow_apply_expire_tier(t.get(), a);

    EXPECT_EQ(nv_flowlog_emit_updates(t.get(), recorder.handle(), 60000, 0), 2u);
    EXPECT_EQ(update_ports(60000), (std::multiset<uint16_t>{1, 2}));
    EXPECT_EQ(a->last_record_ms, 60000u);
    EXPECT_EQ(nv_flowlog_emit_updates(t.get(), recorder.handle(), 60000, 0), 0u) << "nothing twice";

    EXPECT_EQ(nv_flowlog_emit_updates(t.get(), nullptr, 60000, 0), 0u);
    EXPECT_EQ(nv_flowlog_emit_updates(t.get(), recorder.handle(), 0, 0), 0u);
    EXPECT_EQ(nv_flowlog_emit_updates(nullptr, recorder.handle(), 60000, 0), 0u);
}

TEST_F(FlowUpdates, RefusalStopsThePassAndTheNextResumesWithTheSavedBoundary) {
    TablePtr t = make_table(16, 0);
    for (uint16_t p = 1; p <= 6; ++p) logged(t.get(), p, 1000);
    recorder.set_budget(FlowlogRecord::kUpdate, 2);
    EXPECT_EQ(nv_flowlog_emit_updates(t.get(), recorder.handle(), 60000, 0), 2u);
    EXPECT_EQ(t->update_resume_boundary.load(), 60000u);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(pins_of(t.get(), &t->entries[i]), 0u) << "the cut batch drops its pins";

    /* A later boundary first finishes the interrupted one. */
    recorder.set_budget(FlowlogRecord::kUpdate, -1);
    EXPECT_EQ(nv_flowlog_emit_updates(t.get(), recorder.handle(), 120000, 0), 4u);
    EXPECT_EQ(update_ports(60000), (std::multiset<uint16_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(t->update_resume_boundary.load(), 0u);
    EXPECT_EQ(nv_flowlog_emit_updates(t.get(), recorder.handle(), 120000, 0), 6u);
    EXPECT_EQ(update_ports(120000).size(), 6u);
}

TEST_F(FlowUpdates, MoreThanOneBatchInAStripe) {
    TablePtr t = make_table(100, 1);
    for (uint16_t p = 1; p <= 70; ++p) logged(t.get(), p, 1000);
    EXPECT_EQ(nv_flowlog_emit_updates(t.get(), recorder.handle(), 60000, 0), 70u);
    EXPECT_EQ(update_ports(60000).size(), 70u);
}

TEST_F(FlowUpdates, RetiredFlowsGetNoUpdate) {
    TablePtr t = make_table(8, 1);
    logged(t.get(), 1, 1000);
    nv_flow *held = open_tcp(t.get(), 1, kSec).flow;
    nv_flow_expire(t.get(), 1000 * kSec, kSec); /* retired but pinned */
    EXPECT_EQ(nv_flowlog_emit_updates(t.get(), recorder.handle(), 60000, 0), 0u);
    nv_flow_release(t.get(), held);
    EXPECT_EQ(recorder.records_of(FlowlogRecord::kEnd).size(), 1u);
}

} /* namespace */
