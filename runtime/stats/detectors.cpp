/*
 * The detectors' schedule and sampling. A sample is due 100 ms after the previous due time but
 * never sooner than 50 ms after the previous sample, so a late control pass does not make the
 * next one pile up behind it. The first sample of a run (at start, or after the caller's clock
 * went back) only sets the baseline for the deltas.
 */
#include <atomic>
#include <cstdint>

#include "base/log_line.h"
#include "nv/nv_flow.h"
#include "nv/nv_rt.h"
#include "nv/nv_stats.h"
#include "nv/rte_ethdev.h"
#include "nv/rte_mempool.h"
#include "stats/stats_state.h"

namespace {

constexpr uint64_t kPeriodMs = 100;
constexpr uint64_t kMinSpacingMs = 50;
constexpr uint64_t kWarnEveryMs = 10000;
constexpr int64_t kForecastWarnBelowSec = 300;
constexpr uint32_t kDefaultCapacity = 65536;

struct detector_sample {
    uint64_t dropped_packets;
    uint32_t source;
    uint64_t input_dropped;
    uint64_t rx_nombuf;
    uint32_t mempool_pct_free;
    uint32_t flow_table_pct_full;
};

/* The previous sample and the schedule: read by the due check, written by sampling. */
std::atomic<bool> g_prev_valid{false};
std::atomic<uint64_t> g_prev_time{0};
std::atomic<uint64_t> g_next_due{0};
std::atomic<uint64_t> g_prev_dropped{0};
std::atomic<uint32_t> g_prev_source{0};
std::atomic<uint64_t> g_prev_input_dropped{0};
std::atomic<uint64_t> g_prev_rx_nombuf{0};

std::atomic<uint32_t> g_scores[NV_WELFORD_METRICS];
std::atomic<int64_t> g_forecast_mempool{0};
std::atomic<int64_t> g_forecast_flowtable{0};

std::atomic<uint64_t> g_warned_at[NV_WELFORD_METRICS];
std::atomic<uint64_t> g_mempool_warned_at{0};
std::atomic<uint64_t> g_flowtable_warned_at{0};
std::atomic<bool> g_welford_ready_logged{false};
std::atomic<bool> g_forecast_ready_logged{false};

/* Sampling runs on the control thread only; the dump reads n on that thread too. */
nv_welford g_welford[NV_WELFORD_METRICS];
nv_linear_reg g_pool_line;
nv_linear_reg g_table_line;

uint32_t percent_full(uint64_t active, uint32_t capacity) {
    return static_cast<uint32_t>(active * 100u / (capacity != 0 ? capacity : kDefaultCapacity));
}

uint64_t growth(uint64_t now, uint64_t before) { return now >= before ? now - before : 0; }

int64_t as_signed(uint64_t v) { return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v); }

/* A stored time of 0, or one ahead of now, does not hold a warning back. */
bool may_warn(std::atomic<uint64_t> &last, uint64_t now) {
    const uint64_t at = last.load(std::memory_order_relaxed);
    return at == 0 || at > now || now - at >= kWarnEveryMs;
}

void run_welford(const int64_t values[NV_WELFORD_METRICS], uint64_t now) {
    const uint32_t threshold = nv_stats_get_alarm_threshold();
    for (uint32_t i = 0; i < NV_WELFORD_METRICS; i++) {
        nv_welford_update(&g_welford[i], values[i]);
        const uint32_t z = nv_welford_zscore_x100(&g_welford[i], values[i]);
        g_scores[i].store(z, std::memory_order_relaxed);
        if (i == NV_WELFORD_MEMPOOL_PCT_FREE && nv_welford_ready(&g_welford[i]) &&
            !g_welford_ready_logged.exchange(true))
            NV_LOG_INFO("engine", "Anomaly detection: Welford baseline ready after %lu samples",
                        static_cast<unsigned long>(g_welford[i].n));
        if (i == NV_WELFORD_EVICTION_RATE || z < threshold || !may_warn(g_warned_at[i], now)) continue;
        g_warned_at[i].store(now, std::memory_order_relaxed);
        NV_LOG_WARNING("engine", "ANOMALY metric=%s z=%u.%02u (threshold=%u.%02u)", nv_welford_metric_name(i),
                       z / 100u, z % 100u, threshold / 100u, threshold % 100u);
    }
}

void run_forecasts(const detector_sample &sample, uint64_t now) {
    nv_linear_reg_update(&g_pool_line, now, sample.mempool_pct_free);
    nv_linear_reg_update(&g_table_line, now, sample.flow_table_pct_full);
    if (nv_linear_reg_ready(&g_pool_line) && !g_forecast_ready_logged.exchange(true))
        NV_LOG_INFO("engine", "Anomaly detection: forecasting ready after %lu samples",
                    static_cast<unsigned long>(g_pool_line.n));
    const int64_t pool = nv_linear_reg_time_to_threshold(&g_pool_line, 0.0, true);
    const int64_t table = nv_linear_reg_time_to_threshold(&g_table_line, 100.0, false);
    g_forecast_mempool.store(pool, std::memory_order_relaxed);
    g_forecast_flowtable.store(table, std::memory_order_relaxed);
    if (pool >= 1 && pool < kForecastWarnBelowSec && may_warn(g_mempool_warned_at, now)) {
        g_mempool_warned_at.store(now, std::memory_order_relaxed);
        NV_LOG_WARNING("engine", "FORECAST: mempool exhaustion in %lds", static_cast<long>(pool));
    }
    if (table >= 1 && table < kForecastWarnBelowSec && may_warn(g_flowtable_warned_at, now)) {
        g_flowtable_warned_at.store(now, std::memory_order_relaxed);
        NV_LOG_WARNING("engine", "FORECAST: flow table full in %lds", static_cast<long>(table));
    }
}

void run_detectors(const detector_sample &sample, uint64_t now) {
    const bool continues = g_prev_valid.load() && now >= g_prev_time.load();
    const uint64_t prev_time = g_prev_time.load();
    int64_t values[NV_WELFORD_METRICS] = {};
    values[NV_WELFORD_MEMPOOL_PCT_FREE] = sample.mempool_pct_free;
    values[NV_WELFORD_FLOW_TABLE_PCT_FULL] = sample.flow_table_pct_full;
    if (continues) {
        if (sample.source == g_prev_source.load())
            values[NV_WELFORD_DELTA_IMISSED] = as_signed(growth(sample.input_dropped, g_prev_input_dropped.load()));
        values[NV_WELFORD_DELTA_RX_NOMBUF] = as_signed(growth(sample.rx_nombuf, g_prev_rx_nombuf.load()));
        const uint64_t elapsed = now - prev_time;
        const uint64_t drops = growth(sample.dropped_packets, g_prev_dropped.load());
        if (elapsed != 0) values[NV_WELFORD_DROP_RATE] = as_signed(drops * 1000u / elapsed);
    }
    const uint64_t prev_due = g_next_due.load();
    uint64_t due = now + kPeriodMs;
    if (continues) due = prev_due + kPeriodMs > now + kMinSpacingMs ? prev_due + kPeriodMs : now + kMinSpacingMs;

    g_prev_time.store(now);
    g_next_due.store(due);
    g_prev_dropped.store(sample.dropped_packets);
    g_prev_source.store(sample.source);
    g_prev_input_dropped.store(sample.input_dropped);
    g_prev_rx_nombuf.store(sample.rx_nombuf);
    g_prev_valid.store(true);
    if (!continues) return;

    if (nv_stats_welford_enabled()) run_welford(values, now);
    if (nv_stats_forecasting_enabled()) run_forecasts(sample, now);
}

detector_sample live_sample() {
    detector_sample sample{};
    uint32_t ids[NV_STATS_ROWS];
    const uint32_t n = nv_visible_lcore_ids(ids, NV_STATS_ROWS);
    for (uint32_t i = 0; i < n; i++)
        if (ids[i] < NV_STATS_ROWS)
            sample.dropped_packets += __atomic_load_n(&g_lcore_stats[ids[i]].dropped_packets, __ATOMIC_RELAXED);

    const stats_runtime_context ctx = stats_context();
    uint64_t imissed = 0;
    for (uint16_t i = 0; i < ctx.port_count && i < NV_STATS_PORTS; i++) {
        rte_eth_stats eth{};
        if (rte_eth_stats_get(ctx.port_ids[i], &eth) != 0) continue;
        imissed += eth.imissed;
        sample.rx_nombuf += eth.rx_nombuf;
    }
    if (nv_input_provider_fn provider = nv_stats_input_provider(); provider != nullptr) {
        nv_input_counters in{};
        provider(&in);
        sample.source = in.source;
        sample.input_dropped = in.dropped_total;
    } else {
        sample.input_dropped = imissed;
    }

    sample.mempool_pct_free = 100;
    if (ctx.pool != nullptr) {
        const uint64_t avail = rte_mempool_avail_count(ctx.pool);
        const uint64_t total = avail + rte_mempool_in_use_count(ctx.pool);
        if (total != 0) sample.mempool_pct_free = static_cast<uint32_t>(avail * 100u / total);
    }
    if (ctx.flow_table != nullptr)
        sample.flow_table_pct_full =
            percent_full(nv_flow_table_active_count(ctx.flow_table), nv_flow_table_capacity(ctx.flow_table));
    return sample;
}

detector_sample snapshot_sample() {
    const nv_stats_snapshot &s = *nv_stats_get();
    detector_sample sample{};
    sample.dropped_packets = s.dropped_packets;
    sample.source = s.input_source;
    sample.input_dropped = s.input_dropped_total;
    for (uint16_t i = 0; i < s.port_count && i < NV_STATS_PORTS; i++) sample.rx_nombuf += s.ports[i].rx_nombuf;
    sample.mempool_pct_free =
        s.mempool_total != 0 ? static_cast<uint32_t>(uint64_t{s.mempool_avail} * 100u / s.mempool_total) : 100;
    sample.flow_table_pct_full = percent_full(s.flows_active, s.flowtable_capacity);
    return sample;
}

} /* namespace */

bool nv_stats_detectors_due(uint64_t now_ms) {
    if (now_ms == 0 || (!nv_stats_welford_enabled() && !nv_stats_forecasting_enabled())) return false;
    if (!g_prev_valid.load() || now_ms < g_prev_time.load()) return true;
    return now_ms >= g_next_due.load();
}

void nv_stats_sample_detectors(uint64_t now_ms) {
    if (nv_stats_detectors_due(now_ms)) run_detectors(snapshot_sample(), now_ms);
}

void nv_stats_sample_detectors_direct(uint64_t now_ms) {
    if (nv_stats_detectors_due(now_ms)) run_detectors(live_sample(), now_ms);
}

void nv_stats_get_anomaly_scores(uint32_t *scores_x100, uint32_t count) {
    if (scores_x100 == nullptr || count < 1) return;
    const bool on = nv_stats_welford_enabled();
    for (uint32_t i = 0; i < count && i < NV_WELFORD_METRICS; i++)
        scores_x100[i] = on ? g_scores[i].load(std::memory_order_relaxed) : 0;
}

void nv_stats_get_forecasts(int64_t *mempool_sec, int64_t *flowtable_sec) {
    const bool on = nv_stats_forecasting_enabled();
    if (mempool_sec != nullptr) *mempool_sec = on ? g_forecast_mempool.load(std::memory_order_relaxed) : 0;
    if (flowtable_sec != nullptr) *flowtable_sec = on ? g_forecast_flowtable.load(std::memory_order_relaxed) : 0;
}

uint64_t stats_welford_samples(uint32_t index) { return index < NV_WELFORD_METRICS ? g_welford[index].n : 0; }

void stats_clear_anomaly_scores() {
    for (auto &score : g_scores) score.store(0, std::memory_order_relaxed);
}

void stats_clear_forecasts() {
    g_forecast_mempool.store(0, std::memory_order_relaxed);
    g_forecast_flowtable.store(0, std::memory_order_relaxed);
}

void stats_reset_detectors() {
    for (auto &acc : g_welford) acc = nv_welford{};
    g_pool_line = nv_linear_reg{};
    g_table_line = nv_linear_reg{};
    stats_clear_anomaly_scores();
    stats_clear_forecasts();
    g_prev_valid.store(false);
    g_prev_time.store(0);
    g_next_due.store(0);
    g_prev_dropped.store(0);
    g_prev_source.store(0);
    g_prev_input_dropped.store(0);
    g_prev_rx_nombuf.store(0);
    for (auto &at : g_warned_at) at.store(0, std::memory_order_relaxed);
    g_mempool_warned_at.store(0);
    g_flowtable_warned_at.store(0);
    g_welford_ready_logged.store(false);
    g_forecast_ready_logged.store(false);
}
