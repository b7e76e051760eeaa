/*
 * The detectors' settings: process-wide, applied by the engine from its configuration and kept
 * across statistics resets. A zero (or, for the horizon, non-positive) value keeps the current
 * setting, so a configuration that leaves a key out changes nothing.
 */
#include <atomic>

#include "nv/nv_stats.h"
#include "stats/stats_state.h"

namespace {

std::atomic<bool> g_welford{true};
std::atomic<bool> g_forecasting{true};
std::atomic<uint32_t> g_welford_warmup{3000};
std::atomic<uint32_t> g_alarm_z_x100{300};
std::atomic<uint32_t> g_regression_warmup{100};
std::atomic<int64_t> g_horizon_ms{60000};

} /* namespace */

void nv_stats_set_detectors_enabled(bool welford, bool forecasting) {
    g_welford.store(welford);
    g_forecasting.store(forecasting);
    if (!welford) stats_clear_anomaly_scores();
    if (!forecasting) stats_clear_forecasts();
}

bool nv_stats_welford_enabled(void) { return g_welford.load(); }

bool nv_stats_forecasting_enabled(void) { return g_forecasting.load(); }

void nv_welford_set_warmup(uint32_t samples) {
    if (samples != 0) g_welford_warmup.store(samples);
}

uint32_t nv_welford_get_warmup(void) { return g_welford_warmup.load(); }

void nv_stats_set_alarm_threshold(uint32_t z_x100) {
    if (z_x100 != 0) g_alarm_z_x100.store(z_x100);
}

uint32_t nv_stats_get_alarm_threshold(void) { return g_alarm_z_x100.load(); }

void nv_linear_reg_set_config(uint32_t warmup_samples, int64_t horizon_ms) {
    if (warmup_samples != 0) g_regression_warmup.store(warmup_samples);
    if (horizon_ms > 0) g_horizon_ms.store(horizon_ms);
}

void nv_linear_reg_get_config(uint32_t *warmup_samples, int64_t *horizon_ms) {
    if (warmup_samples != nullptr) *warmup_samples = g_regression_warmup.load();
    if (horizon_ms != nullptr) *horizon_ms = g_horizon_ms.load();
}
