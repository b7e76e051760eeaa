/*
 * Detectors: the Welford score and the regression forecast against their closed forms, the
 * 100 ms schedule, the first sample of a run, the deltas (input source changes and counters
 * that go back), the 10 s warning clocks, and what switching a detector off clears.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "nv/nv_stats.h"

namespace {

uint32_t g_source;
uint64_t g_input_dropped;

void provider(nv_input_counters *out) {
    out->source = g_source;
    out->dropped_total = g_input_dropped;
}

class Detectors : public testing::Test {
protected:
    void SetUp() override {
        nv_stats_set_input_provider(nullptr);
        nv_stats_set_runtime_context(nullptr, 0, nullptr, nullptr);
        nv_stats_set_detectors_enabled(true, true);
        nv_stats_init();
        g_stats_cache.mempool_total = 1000;
        g_stats_cache.mempool_avail = 500;
        g_stats_cache.flowtable_capacity = 1000;
    }
    void TearDown() override {
        nv_stats_set_input_provider(nullptr);
        nv_welford_set_warmup(3000);
        nv_stats_set_alarm_threshold(300);
        nv_linear_reg_set_config(100, 60000);
        nv_stats_set_detectors_enabled(true, true);
        nv_stats_init();
    }

    static uint32_t score(uint32_t metric) {
        uint32_t scores[NV_WELFORD_METRICS];
        nv_stats_get_anomaly_scores(scores, NV_WELFORD_METRICS);
        return scores[metric];
    }
};

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

} /* namespace */

TEST(Welford, ScoreOfTheFirstChangeAfterAConstantRun) {
    nv_welford_set_warmup(3000);
    for (const uint64_t equal : {3000u, 3599u}) {
        nv_welford acc{};
        for (uint64_t i = 0; i < equal; i++) nv_welford_update(&acc, 42);
        EXPECT_EQ(acc.m2, 0.0);
        EXPECT_EQ(nv_welford_zscore_x100(&acc, 42), 0u);
        EXPECT_EQ(nv_welford_stddev(&acc), 0u);
        /* Whatever the size of the jump, the score is n / sqrt(n + 1). */
        for (const int64_t jump : {int64_t{43}, int64_t{1} << 50}) {
            nv_welford changed = acc;
            nv_welford_update(&changed, jump);
            const auto expected = static_cast<uint32_t>(static_cast<double>(equal) / std::sqrt(equal + 1.0) * 100.0);
            EXPECT_EQ(nv_welford_zscore_x100(&changed, jump), expected) << equal << " " << jump;
        }
    }
    nv_welford acc{};
    for (int i = 0; i < 3599; i++) nv_welford_update(&acc, 7);
    nv_welford_update(&acc, 9);
    EXPECT_EQ(nv_welford_zscore_x100(&acc, 9), 5998u);
}

TEST(Welford, ColdOrFlatAccumulatorsScoreZero) {
    nv_welford_set_warmup(5);
    nv_welford acc{};
    nv_welford_update(&acc, 1);
    EXPECT_EQ(nv_welford_zscore_x100(&acc, 100), 0u); /* n = 1 */
    nv_welford_update(&acc, 3);
    EXPECT_FALSE(nv_welford_ready(&acc));
    EXPECT_EQ(nv_welford_zscore_x100(&acc, 100), 0u); /* below the warm-up */
    for (int i = 0; i < 3; i++) nv_welford_update(&acc, 2);
    EXPECT_TRUE(nv_welford_ready(&acc));
    EXPECT_EQ(nv_welford_stddev(&acc), 0u); /* sqrt(0.5) truncated */
    EXPECT_GT(nv_welford_zscore_x100(&acc, 100), 0u);
    EXPECT_STREQ(nv_welford_metric_name(4), "drop_rate");
    EXPECT_STREQ(nv_welford_metric_name(6), "unknown");
    nv_welford_set_warmup(3000);
}

TEST(LinearRegression, FallingLineForecastsItsCrossing) {
    nv_linear_reg_set_config(5, 60000);
    /* 10 % free, falling 1 % per 100 ms: the sample at 900 ms reads 1 %, the crossing is 100 ms on. */
    nv_linear_reg pool{};
    for (uint64_t i = 0; i < 10; i++) nv_linear_reg_update(&pool, 1000 + i * 100, 10.0 - static_cast<double>(i));
    EXPECT_TRUE(nv_linear_reg_ready(&pool));
    EXPECT_EQ(nv_linear_reg_forecast_x1000(&pool, 1900), 1000);
    EXPECT_EQ(nv_linear_reg_forecast_x1000(&pool, 2000), 0);
    EXPECT_EQ(nv_linear_reg_forecast_x1000(&pool, 999), 0); /* before the run */
    EXPECT_EQ(nv_linear_reg_time_to_threshold(&pool, 0.0, true), 1); /* 0.1 s ahead rounds up to 1 s */
    EXPECT_EQ(nv_linear_reg_time_to_threshold(&pool, 100.0, false), 0); /* falling, asked for rising */

    /* Slower: 0.01 % per 100 ms from 0.04 %: the crossing lies 0.4 s after the last sample. */
    nv_linear_reg slow{};
    for (uint64_t i = 0; i < 10; i++) nv_linear_reg_update(&slow, i * 100, 0.13 - 0.01 * static_cast<double>(i));
    EXPECT_EQ(nv_linear_reg_time_to_threshold(&slow, 0.0, true), 1);

    nv_linear_reg rising{};
    for (uint64_t i = 0; i < 10; i++) nv_linear_reg_update(&rising, i * 1000, 50.0 + static_cast<double>(i));
    EXPECT_EQ(nv_linear_reg_time_to_threshold(&rising, 0.0, true), 0);
    EXPECT_EQ(nv_linear_reg_time_to_threshold(&rising, 100.0, false), 41); /* 59 % at 9 s, +1 %/s */
    nv_linear_reg_set_config(100, 60000);
}

TEST(LinearRegression, RunsRestartPastTheHorizonOrWhenTimeGoesBack) {
    nv_linear_reg_set_config(3, 1000);
    nv_linear_reg reg{};
    nv_linear_reg_update(&reg, 5000, 1.0);
    nv_linear_reg_update(&reg, 5500, 2.0);
    nv_linear_reg_update(&reg, 6000, 3.0); /* exactly one horizon after t0: same run */
    EXPECT_EQ(reg.n, 3u);
    EXPECT_EQ(reg.last_dx, 1000u);
    nv_linear_reg_update(&reg, 6001, 4.0);
    EXPECT_EQ(reg.n, 1u);
    EXPECT_EQ(reg.t0, 6001u);
    EXPECT_EQ(nv_linear_reg_time_to_threshold(&reg, 100.0, false), 0); /* warming up again */
    nv_linear_reg_update(&reg, 6100, 5.0);
    nv_linear_reg_update(&reg, 4000, 6.0);
    EXPECT_EQ(reg.n, 1u);
    EXPECT_EQ(reg.t0, 4000u);
    nv_linear_reg_set_config(100, 60000);
}

TEST_F(Detectors, ScheduleAdvancesByPeriodAndKeepsSpacingWhenLate) {
    EXPECT_FALSE(nv_stats_detectors_due(0));
    EXPECT_TRUE(nv_stats_detectors_due(1000)); /* no previous sample */
    nv_stats_sample_detectors(1000);
    EXPECT_FALSE(nv_stats_detectors_due(1099));
    EXPECT_TRUE(nv_stats_detectors_due(1100));
    nv_stats_sample_detectors(1100);
    EXPECT_TRUE(nv_stats_detectors_due(1200));
    nv_stats_sample_detectors(1200);
    /* Late: due at 1300, taken at 1500; the next is due 50 ms later, not at 1400. */
    nv_stats_sample_detectors(1500);
    EXPECT_FALSE(nv_stats_detectors_due(1549));
    EXPECT_TRUE(nv_stats_detectors_due(1550));
    /* A sample that is not due changes nothing. */
    nv_stats_sample_detectors(1520);
    EXPECT_TRUE(nv_stats_detectors_due(1550));
    /* The clock went back: due at once, and that sample starts a new run. */
    EXPECT_TRUE(nv_stats_detectors_due(900));
    nv_stats_sample_detectors(900);
    EXPECT_FALSE(nv_stats_detectors_due(999));
    EXPECT_TRUE(nv_stats_detectors_due(1000));

    nv_stats_set_detectors_enabled(false, false);
    EXPECT_FALSE(nv_stats_detectors_due(5000));
    nv_stats_set_detectors_enabled(false, true);
    EXPECT_TRUE(nv_stats_detectors_due(5000));
}

TEST_F(Detectors, FirstSampleOfARunOnlySetsTheBaseline) {
    const auto dump = [] {
        testing::internal::CaptureStderr();
        nv_stats_dump_all(nullptr);
        return testing::internal::GetCapturedStderr();
    };
    nv_stats_sample_detectors(1000);
    std::string log = dump();
    EXPECT_NE(log.find("Welford[mempool_pct_free]: n=0 z=0.00"), std::string::npos) << log;
    nv_stats_sample_detectors(1100);
    log = dump();
    EXPECT_NE(log.find("Welford[mempool_pct_free]: n=1 z=0.00"), std::string::npos) << log;
    EXPECT_NE(log.find("Welford[eviction_rate]: n=1 z=0.00"), std::string::npos) << log;
    nv_stats_sample_detectors(1050); /* the clock went back: a new run's baseline */
    log = dump();
    EXPECT_NE(log.find("Welford[mempool_pct_free]: n=1 z=0.00"), std::string::npos) << log;
    EXPECT_EQ(log.find("Forecast: "), std::string::npos) << log; /* none yet, and forecasting is on */
    nv_stats_set_detectors_enabled(false, false);
    log = dump();
    EXPECT_NE(log.find("Welford: disabled"), std::string::npos) << log;
    EXPECT_NE(log.find("Forecast: disabled"), std::string::npos) << log;
}

TEST_F(Detectors, DeltasFollowTheInputAndIgnoreCountersThatGoBack) {
    nv_welford_set_warmup(3);
    nv_stats_set_alarm_threshold(100000);
    nv_stats_set_input_provider(provider);
    g_source = NV_INPUT_SOURCE_FILE;
    g_input_dropped = 0;
    /* The deltas the detector should see, fed to a reference accumulator alongside. */
    nv_welford reference{};
    const auto step = [&](uint64_t now, uint32_t source, uint64_t dropped_total, int64_t expected_delta) {
        g_source = source;
        g_input_dropped = dropped_total;
        nv_stats_sample_detectors_direct(now);
        nv_stats_sample_detectors(now + 1); /* not due: no second sample */
        nv_welford_update(&reference, expected_delta);
        EXPECT_EQ(score(NV_WELFORD_DELTA_IMISSED), nv_welford_zscore_x100(&reference, expected_delta)) << now;
    };
    nv_stats_sample_detectors_direct(1000);
    step(1100, NV_INPUT_SOURCE_FILE, 10, 10);
    step(1200, NV_INPUT_SOURCE_FILE, 20, 10);
    step(1300, NV_INPUT_SOURCE_FILE, 30, 10);
    step(1400, NV_INPUT_SOURCE_FILE, 1030, 1000);
    EXPECT_EQ(score(NV_WELFORD_DELTA_IMISSED), 150u); /* 3 / sqrt(4) */
    step(1500, NV_INPUT_SOURCE_BPF, 2030, 0); /* another source: its total is not comparable */
    step(1600, NV_INPUT_SOURCE_BPF, 5, 0);    /* the total went back */
    step(1700, NV_INPUT_SOURCE_BPF, 25, 20);
    EXPECT_EQ(score(NV_WELFORD_EVICTION_RATE), 0u);
    /* Without a pool or table the direct sample reads 100 % free and 0 % full, which never varies. */
    EXPECT_EQ(score(NV_WELFORD_MEMPOOL_PCT_FREE), 0u);
}

TEST_F(Detectors, AnomalyWarnsOncePerTenSecondsPerMetric) {
    nv_welford_set_warmup(10);
    nv_stats_set_alarm_threshold(1); /* every non-zero score is an anomaly */
    testing::internal::CaptureStderr();
    /* Warm at the sample of 2000 ms; scores stay above the threshold until 22000 ms. */
    for (uint64_t now = 1000; now <= 22000; now += 100) {
        g_stats_cache.mempool_avail = (now / 100) % 2 == 0 ? 500 : 510;
        nv_stats_sample_detectors(now);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "ANOMALY metric=mempool_pct_free z="), 3u) << log;
    EXPECT_EQ(count_of(log, "(threshold=0.01)"), 3u) << log;
    EXPECT_EQ(count_of(log, "ANOMALY metric="), 3u) << log;
    EXPECT_EQ(count_of(log, "Anomaly detection: Welford baseline ready after 10 samples"), 1u) << log;
}

TEST_F(Detectors, ForecastWarnsAndOffClearsScoresAndForecasts) {
    nv_welford_set_warmup(5);
    nv_linear_reg_set_config(5, 60000);
    testing::internal::CaptureStderr();
    uint64_t now = 1000;
    for (int i = 0; i < 12; i++, now += 100) {
        g_stats_cache.mempool_avail = static_cast<uint32_t>(900 - 10 * i); /* 1 % per 100 ms */
        g_stats_cache.flows_active = static_cast<uint64_t>(100 + 10 * i);
        nv_stats_sample_detectors(now);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    int64_t pool = 0, table = 0;
    nv_stats_get_forecasts(&pool, &table);
    EXPECT_EQ(pool, 7);  /* 79 % free at the last sample, 1 % less every 100 ms */
    EXPECT_EQ(table, 7); /* 21 % full, 1 % more every 100 ms */
    EXPECT_EQ(count_of(log, "Anomaly detection: forecasting ready after 5 samples"), 1u) << log;
    EXPECT_EQ(count_of(log, "FORECAST: mempool exhaustion in "), 1u) << log;
    EXPECT_EQ(count_of(log, "FORECAST: flow table full in "), 1u) << log;
    EXPECT_GT(score(NV_WELFORD_MEMPOOL_PCT_FREE), 0u);

    nv_stats_set_detectors_enabled(false, true);
    EXPECT_EQ(score(NV_WELFORD_MEMPOOL_PCT_FREE), 0u);
    nv_stats_set_detectors_enabled(true, true);
    EXPECT_EQ(score(NV_WELFORD_MEMPOOL_PCT_FREE), 0u); /* cleared, not hidden */
    nv_stats_set_detectors_enabled(true, false);
    nv_stats_get_forecasts(&pool, nullptr);
    EXPECT_EQ(pool, 0);
    nv_stats_set_detectors_enabled(true, true);
    nv_stats_get_forecasts(nullptr, &table);
    EXPECT_EQ(table, 0);
}
