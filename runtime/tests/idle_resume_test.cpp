/* Idle resume on a real flow table: records written at quiet expiries, taken by the next flow
 * on the 5-tuple, and every way a record leaves. */
#include <gtest/gtest.h>

#include <vector>

#include "flow_table_test_support.h"
#include "nv/nv_carryover.h"

namespace {

using namespace flowtest;

constexpr uint64_t kTimeout = 30 * kSec;

struct IdleResume : ::testing::Test {
    TablePtr table = make_table(256, 256);

    void SetUp() override {
        const nv_idle_resume_settings on{1, 1800};
        ASSERT_EQ(nv_flow_table_configure_idle_resume(table.get(), &on), 0);
    }
    nv_idle_resume_stats stats() const {
        nv_idle_resume_stats s{};
        nv_flow_idle_resume_get_stats(table.get(), &s);
        return s;
    }
    /* A named TCP flow seen at `at`, left to expire quietly. */
    void quiet_flow(uint16_t port, uint64_t at, uint16_t app = 33, uint8_t end_flags = 0) {
        nv_flow_lookup_result r = open_tcp(table.get(), port, at);
        ASSERT_NE(r.flow, nullptr);
        r.flow->base_app = 11;
        r.flow->app = app;
        r.flow->state_flags |= end_flags;
        nv_flow_release(table.get(), r.flow);
    }
    void expire(uint64_t now) { nv_flow_expire_tier(table.get(), now, NV_FLOW_TIER_IDLE, kTimeout); }
};

TEST_F(IdleResume, MidStreamFlowGetsTheApplicationBack) {
    quiet_flow(40000, kSec);
    expire(100 * kSec);
    EXPECT_EQ(stats().recorded, 1u);
    EXPECT_EQ(stats().pending, 1u);
    nv_flow_lookup_result r = open_tcp(table.get(), 40000, 600 * kSec);
    ASSERT_EQ(r.created, 1);
    ASSERT_EQ(nv_carryover_resume_idle_slow(table.get(), r.flow, 1), 1);
    EXPECT_EQ(r.flow->app, 33);
    EXPECT_EQ(r.flow->base_app, 11);
    EXPECT_STREQ(r.flow->matched_signature, "carryover");
    EXPECT_NE(r.flow->direction_flags & NV_FLOW_DIR_CLIENT_META_FINAL, 0);
    EXPECT_EQ(stats().resumed, 1u);
    EXPECT_EQ(stats().pending, 0u);
    nv_flow_release(table.get(), r.flow);
}

TEST_F(IdleResume, HowARecordIsConsumed) {
    struct Case {
        const char *what;
        bool reverse;
        int mid_stream;
        uint64_t later;
        int result;
        uint64_t nv_idle_resume_stats::*counter;
    } cases[] = {
        {"SYN", false, 0, 600 * kSec, 0, &nv_idle_resume_stats::invalidated},
        {"31 minutes", false, 1, 31 * 60 * kSec + kSec, 0, &nv_idle_resume_stats::expired},
        {"other side", true, 1, 600 * kSec, 1, &nv_idle_resume_stats::resumed},
    };
    uint16_t port = 41000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const nv_idle_resume_stats before = stats();
        quiet_flow(++port, kSec);
        expire(100 * kSec);
        nv_flow_lookup_result r = c.reverse ? open_reverse(table.get(), port, c.later) : open_tcp(table.get(), port, c.later);
        nv_idle_resume_hint hint{};
        EXPECT_EQ(nv_flow_idle_resume_take(table.get(), r.flow, c.mid_stream, &hint), c.result);
        if (c.result == 1) EXPECT_EQ(hint.same_orientation, c.reverse ? 0 : 1);
        EXPECT_EQ(stats().*c.counter, before.*c.counter + 1);
        EXPECT_EQ(stats().pending, 0u);
        nv_flow_release(table.get(), r.flow);
    }
}

TEST_F(IdleResume, OnlyQuietNamedExpiriesLeaveRecords) {
    quiet_flow(42001, kSec, 2);
    quiet_flow(42002, kSec, 33, NV_FLOW_STATE_FIN);
    quiet_flow(42003, kSec, 33, NV_FLOW_STATE_RST);
    expire(100 * kSec);
    nv_flow_lookup_result pinned = open_tcp(table.get(), 42004, kSec);
    pinned.flow->app = 33;
    expire(200 * kSec); /* still pinned: not finalized at once */
    nv_flow_release(table.get(), pinned.flow);
    nv_flow_table_flush(table.get());
    EXPECT_EQ(stats().recorded, 0u);
}

TEST_F(IdleResume, WindowExpiryDropsOldRecords) {
    quiet_flow(43000, kSec);
    expire(100 * kSec);
    expire(31 * 60 * kSec + 200 * kSec);
    EXPECT_EQ(stats().expired, 1u);
    EXPECT_EQ(stats().pending, 0u);
}

TEST_F(IdleResume, NinthRecordOfAStripeReplacesTheOldest) {
    std::vector<uint16_t> ports;
    nv_ip_addr a = v4(10, 0, 0, 1), b = v4(10, 0, 0, 2);
    for (uint16_t port = 1000; ports.size() < 9; port++) {
        const uint32_t id = nv_flow_compute_id_ipaddr(&a, &b, port, 80, 6);
        if (nvflow::stripe_of_bucket(table.get(), nvflow::bucket_of(table.get(), id)) == 0) ports.push_back(port);
    }
    for (size_t i = 0; i < ports.size(); i++) {
        quiet_flow(ports[i], (i + 1) * kSec);
        expire((i + 1) * kSec + kTimeout + kSec);
    }
    EXPECT_EQ(stats().recorded, 9u);
    EXPECT_EQ(stats().overwritten, 1u);
    EXPECT_EQ(stats().pending, 8u);
    nv_flow_lookup_result oldest = open_tcp(table.get(), ports[0], 100 * kSec);
    EXPECT_EQ(nv_flow_idle_resume_take(table.get(), oldest.flow, 1, nullptr), 0);
    nv_flow_release(table.get(), oldest.flow);
}

TEST_F(IdleResume, SecondConfigurationKeepsTheFirstRecords) {
    quiet_flow(44000, kSec);
    expire(100 * kSec);
    const nv_idle_resume_settings again{1, 60};
    EXPECT_EQ(nv_flow_table_configure_idle_resume(table.get(), &again), -1);
    EXPECT_EQ(stats().pending, 1u);
}

TEST(IdleResumeOff, NothingIsRecorded) {
    TablePtr table = make_table(64, 64);
    nv_flow_lookup_result r = open_tcp(table.get(), 45000, kSec);
    r.flow->app = 33;
    nv_flow_release(table.get(), r.flow);
    nv_flow_expire_tier(table.get(), 100 * kSec, NV_FLOW_TIER_IDLE, kTimeout);
    nv_idle_resume_stats s{};
    nv_flow_idle_resume_get_stats(table.get(), &s);
    EXPECT_EQ(s.recorded, 0u);
    EXPECT_EQ(s.pending, 0u);
    nv_flow_idle_resume_get_stats(nullptr, &s);
    EXPECT_EQ(s.recorded, 0u);
}

} /* namespace */
