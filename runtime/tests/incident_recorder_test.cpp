/*
 * The incident recorder: what opens an incident (three samples with NIC drops, five with a
 * nearly empty pool), the cooldown, the samples an incident keeps before and after its
 * trigger, the cause it names, the ring of the last eight, manual triggers, and the deltas.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nv/nv_stats.h"

namespace {

struct recorder_free {
    void operator()(nv_incident_recorder *r) const { nv_incident_recorder_free(r); }
};
using recorder_ptr = std::unique_ptr<nv_incident_recorder, recorder_free>;

recorder_ptr make(uint32_t cooldown_sec = 30, bool enabled = true) {
    testing::internal::CaptureStderr();
    recorder_ptr r(nv_incident_recorder_init(cooldown_sec, enabled));
    testing::internal::GetCapturedStderr();
    return r;
}

/* Feeds samples at 100 ms steps; the snapshot's counters grow by the given amounts each time. */
struct feeder {
    nv_incident_recorder *r;
    nv_stats_snapshot s{};
    uint64_t now = 1000;

    explicit feeder(nv_incident_recorder *recorder) : r(recorder) {
        s.port_count = 1;
        s.mempool_total = 100;
        s.mempool_avail = 50;
    }
    void sample(uint64_t imissed_growth = 0, uint32_t pool_pct = 50, uint32_t count = 1) {
        for (uint32_t i = 0; i < count; i++) {
            s.ports[0].imissed += imissed_growth;
            s.mempool_avail = pool_pct;
            nv_incident_recorder_sample(r, &s, now, 510, 420, 330);
            now += 100;
        }
    }
    /* Samples until the active incident ends. */
    void finish() {
        while (r->active) sample();
    }
};

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

} /* namespace */

TEST(IncidentRecorder, NicDropsOpenAfterThreeSamplesInARow) {
    recorder_ptr r = make();
    feeder f(r.get());
    f.sample();      /* the first sample has no deltas */
    f.sample(5, 50, 2);
    f.sample();
    EXPECT_EQ(nv_incident_recorder_get_latest(r.get()), nullptr);
    testing::internal::CaptureStderr();
    f.sample(5, 50, 3);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "WARNING engine: INCIDENT STARTED id=1 type=NIC_DROP"), 1u) << log;
    const nv_incident *latest = nv_incident_recorder_get_latest(r.get());
    ASSERT_NE(latest, nullptr);
    EXPECT_TRUE(r->active);
    EXPECT_EQ(latest->type, uint32_t{NV_INCIDENT_NIC_DROP});
    EXPECT_EQ(latest->start_ms, f.now - 100);
    EXPECT_EQ(latest->z_imissed_x100, 510u);
    EXPECT_EQ(latest->z_mempool_x100, 420u);
    EXPECT_EQ(latest->z_drop_rate_x100, 330u);
    EXPECT_EQ(latest->n_samples, 7u);
    EXPECT_EQ(latest->peak_imissed_delta, 5u);

    testing::internal::CaptureStderr();
    f.finish();
    const std::string end = testing::internal::GetCapturedStderr();
    EXPECT_EQ(latest->n_samples, 107u);
    EXPECT_EQ(latest->end_ms, f.now - 100);
    EXPECT_EQ(latest->duration_ms, 10000u);
    EXPECT_STREQ(latest->root_cause, "nic_backpressure");
    EXPECT_EQ(count_of(end, "WARNING engine: INCIDENT id=1 type=NIC_DROP severity=warning root_cause=nic_backpressure "
                            "duration_ms=10000 port=0 peak_imissed_delta=5 peak_mempool_free_pct=50 "
                            "anomaly_z_imissed=5.10 anomaly_z_mempool=4.20"),
              1u)
        << end;
}

TEST(IncidentRecorder, NearlyEmptyPoolOpensAfterFiveSamples) {
    recorder_ptr r = make();
    feeder f(r.get());
    f.sample(0, 4, 4);
    f.sample(0, 5);
    f.sample(0, 3, 4);
    EXPECT_FALSE(r->active);
    f.sample(0, 0);
    ASSERT_TRUE(r->active);
    const nv_incident *latest = nv_incident_recorder_get_latest(r.get());
    EXPECT_EQ(latest->type, uint32_t{NV_INCIDENT_MEMPOOL_CRITICAL});
    EXPECT_EQ(latest->min_mempool_pct_free, 0u);
    testing::internal::CaptureStderr();
    f.finish();
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(latest->root_cause, "mbuf_exhaustion");
    EXPECT_EQ(latest->severity, uint32_t{NV_INCIDENT_SEVERITY_CRITICAL});
}

TEST(IncidentRecorder, NicDropWinsAndClearsThePoolCounter) {
    recorder_ptr r = make();
    feeder f(r.get());
    f.sample(0, 2);
    testing::internal::CaptureStderr();
    f.sample(7, 2, 3);
    ASSERT_TRUE(r->active);
    EXPECT_EQ(r->mempool_low_run, 0u);
    EXPECT_EQ(nv_incident_recorder_get_latest(r.get())->type, uint32_t{NV_INCIDENT_NIC_DROP});
    f.finish();
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(nv_incident_recorder_get_latest(r.get())->root_cause, "nic_backpressure+mbuf_exhaustion");
    EXPECT_EQ(nv_incident_recorder_get_latest(r.get())->severity, uint32_t{NV_INCIDENT_SEVERITY_CRITICAL});
    nv_incident_counts counts{};
    nv_incident_recorder_read_counts(r.get(), &counts);
    EXPECT_EQ(counts.by_type[NV_INCIDENT_NIC_DROP], 1u);
    EXPECT_EQ(counts.by_type[NV_INCIDENT_MEMPOOL_CRITICAL], 0u);
    EXPECT_EQ(counts.all_time, 1u);
    EXPECT_EQ(counts.active, 0u);
}

TEST(IncidentRecorder, CooldownHoldsTriggersButNotManualOnes) {
    recorder_ptr r = make(0); /* 0 means 30 s */
    EXPECT_EQ(r->cooldown_sec, 30u);
    feeder f(r.get());
    f.sample();
    testing::internal::CaptureStderr();
    f.sample(1, 50, 3);
    f.finish();
    const uint64_t ended = f.now - 100;
    /* Three drops ending 20 s later open nothing, and the run starts again from zero. */
    f.now = ended + 20000 - 200;
    f.sample(1, 50, 3);
    EXPECT_FALSE(r->active);
    EXPECT_EQ(r->nic_drop_run, 0u);
    f.now = ended + 30000 - 100;
    f.sample(1, 50, 2);
    EXPECT_FALSE(r->active);
    f.sample(1, 50, 1);
    EXPECT_TRUE(r->active);
    f.finish();
    /* Straight after the second incident a manual trigger still opens one. */
    nv_incident_recorder_manual_trigger(r.get());
    EXPECT_TRUE(r->active);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(nv_incident_recorder_get_latest(r.get())->id, 3u);
}

TEST(IncidentRecorder, IncidentKeepsAtMostTwoHundredSamplesFromBeforeTheTrigger) {
    struct shape {
        uint32_t quiet;
        uint16_t held_at_trigger;
        uint16_t held_at_end;
    };
    for (const shape c : {shape{2, 5, 105}, shape{247, 200, 300}}) {
        recorder_ptr r = make();
        feeder f(r.get());
        f.sample(0, 50, c.quiet);
        testing::internal::CaptureStderr();
        f.sample(1, 60, 3);
        const nv_incident *latest = nv_incident_recorder_get_latest(r.get());
        ASSERT_NE(latest, nullptr);
        EXPECT_EQ(latest->n_samples, c.held_at_trigger);
        EXPECT_EQ(latest->samples[latest->n_samples - 1].ts, latest->start_ms); /* the trigger itself */
        EXPECT_EQ(latest->min_mempool_pct_free, c.held_at_trigger > 3 ? 50u : 60u);
        f.finish();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(latest->n_samples, c.held_at_end);
        for (uint16_t i = 1; i < latest->n_samples; i++)
            ASSERT_EQ(latest->samples[i].ts, latest->samples[i - 1].ts + 100) << i;
    }
}

TEST(IncidentRecorder, EventRingKeepsTheEightNewest) {
    recorder_ptr r = make(1);
    feeder f(r.get());
    testing::internal::CaptureStderr();
    for (int i = 0; i < 9; i++) {
        nv_incident_recorder_manual_trigger(r.get());
        f.finish();
    }
    nv_incident_recorder_manual_trigger(r.get());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "INCIDENT STARTED"), 10u);
    nv_incident events[NV_INCIDENT_EVENTS];
    ASSERT_EQ(nv_incident_recorder_get_events(r.get(), events, NV_INCIDENT_EVENTS), 8u);
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(events[i].id, 3 + i); /* oldest first; 1 and 2 overwritten */
    EXPECT_STREQ(events[0].root_cause, "manual_trigger");
    EXPECT_EQ(events[0].severity, uint32_t{NV_INCIDENT_SEVERITY_INFO});
    EXPECT_EQ(events[7].end_ms, 0u); /* the tenth is still recording */
    ASSERT_EQ(nv_incident_recorder_get_events(r.get(), events, 3), 3u);
    EXPECT_EQ(events[0].id, 8u);
    EXPECT_EQ(events[2].id, 10u);
    EXPECT_EQ(nv_incident_recorder_get_events(r.get(), events, 0), 0u);
    EXPECT_EQ(nv_incident_recorder_get_events(r.get(), nullptr, 8), 0u);
    EXPECT_EQ(nv_incident_recorder_get_events(nullptr, events, 8), 0u);
    EXPECT_EQ(r->count_by_type[NV_INCIDENT_MANUAL], 10u);
}

TEST(IncidentRecorder, ManualTriggerTimesAndRefusals) {
    recorder_ptr r = make();
    feeder f(r.get());
    /* Before any sample: the incident starts at the first sample's time. */
    nv_incident_recorder_manual_trigger(r.get());
    testing::internal::CaptureStderr();
    nv_incident_recorder_manual_trigger(r.get());
    const std::string ignored = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(ignored, "INFO engine: Manual trigger ignored: incident already active"), 1u) << ignored;
    f.finish();
    const nv_incident *first = nv_incident_recorder_get_latest(r.get());
    EXPECT_EQ(first->start_ms, 1000u);
    EXPECT_EQ(first->duration_ms, 9900u);
    EXPECT_EQ(first->n_samples, 100u);
    /* After samples: the newest sample's time. */
    f.now += 5000;
    f.sample();
    testing::internal::CaptureStderr();
    nv_incident_recorder_manual_trigger(r.get());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(nv_incident_recorder_get_latest(r.get())->start_ms, f.now - 100);
    EXPECT_EQ(nv_incident_recorder_get_latest(r.get())->z_imissed_x100, 0u);

    recorder_ptr off = make(30, false);
    feeder g(off.get());
    g.sample(1, 0, 10);
    nv_incident_recorder_manual_trigger(off.get());
    EXPECT_EQ(off->count, 0u);
    EXPECT_EQ(nv_incident_recorder_get_latest(off.get()), nullptr);
    nv_incident_recorder_manual_trigger(nullptr);
    nv_incident_recorder_sample(r.get(), nullptr, 1, 0, 0, 0);
}

TEST(IncidentRecorder, DeltasComeFromGrowthAndTheLowBitsOfTheDropCount) {
    recorder_ptr r = make();
    nv_stats_snapshot s{};
    s.port_count = 2;
    const auto at = [&](uint64_t now) {
        nv_incident_recorder_sample(r.get(), &s, now, 0, 0, 0);
        return r->ring[(r->head + NV_INCIDENT_RING_SAMPLES - 1) % NV_INCIDENT_RING_SAMPLES];
    };
    s.dropped_packets = 0xFFFFFFF0u;
    s.ports[0].imissed = 10;
    s.ports[1].rx_nombuf = 50;
    nv_incident_sample x = at(100);
    EXPECT_EQ(x.imissed_delta + x.rx_nombuf_delta + x.dropped_delta, 0u);
    EXPECT_EQ(x.mempool_pct_free, 100u); /* no pool */
    s.dropped_packets = 0xFFFFFFF8u;
    s.ports[1].imissed = 4;
    s.ports[0].rx_nombuf = 1;
    x = at(200);
    EXPECT_EQ(x.dropped_delta, 8u);
    EXPECT_EQ(x.imissed_delta, 4u);
    EXPECT_EQ(x.rx_nombuf_delta, 1u);
    s.dropped_packets = 0x100000010u; /* the low 32 bits went back */
    s.ports[1].imissed = 0;
    x = at(300);
    EXPECT_EQ(x.dropped_delta, 0u);
    EXPECT_EQ(x.imissed_delta, 0u);
    s.dropped_packets = 0x100000030u;
    s.flows_active = 60000;
    x = at(400);
    EXPECT_EQ(x.dropped_delta, 0x20u);
    EXPECT_EQ(x.flow_table_pct_full, 91u); /* of 65536 without a configuration */
}

TEST(IncidentRecorder, Names) {
    EXPECT_STREQ(nv_incident_type_name(2), "FLOW_TABLE_PRESSURE");
    EXPECT_STREQ(nv_incident_type_name(4), "UNKNOWN");
    EXPECT_STREQ(nv_incident_severity_name(2), "critical");
    EXPECT_STREQ(nv_incident_severity_name(3), "unknown");
    testing::internal::CaptureStderr();
    recorder_ptr r(nv_incident_recorder_init(45, true));
    recorder_ptr off(nv_incident_recorder_init(45, false));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "INFO engine: Incident recorder initialized (cooldown=45s, ring=300 samples)"), 1u) << log;
}
