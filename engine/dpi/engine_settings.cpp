#include "dpi/engine_settings.h"

#include <cstdint>
#include <cstdio>

#include "base/log_line.h"
#include "dpi/app_args.h"
#include "nv/nv_app_conf.h"
#include "nv/nv_config.h"
#include "nv/nv_stats.h"

namespace {

/* A number key as an unsigned value, clamped to cap before converting (a double beyond the
 * target's range has no defined conversion); false when absent, not a number or below min. */
bool number_key(const cJSON *engine, const char *name, double min, uint32_t cap, uint32_t *out, bool *above) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(engine, name);
    if (!cJSON_IsNumber(item) || !(item->valuedouble >= min)) return false;
    *above = item->valuedouble > cap;
    *out = *above ? cap + 1 : static_cast<uint32_t>(item->valuedouble);
    return true;
}

/* The value as the clamp warning shows it: the whole number, or cap + 1 and more. */
unsigned shown(const cJSON *engine, const char *name) {
    const double v = cJSON_GetObjectItemCaseSensitive(engine, name)->valuedouble;
    return v >= 4294967295.0 ? 4294967295u : static_cast<unsigned>(v);
}

} /* namespace */

void load_runtime_engine_overrides(const cJSON *config) {
    const cJSON *engine = cJSON_GetObjectItemCaseSensitive(config, "engine");
    if (!cJSON_IsObject(engine)) return;
    uint32_t value = 0;
    bool above = false;

    if (!g_app_options.burst_given && number_key(engine, "burst_size", 1, 256, &value, &above)) {
        if (above) {
            NV_LOG_WARNING("engine", "engine.burst_size=%u is above max %u; clamping", shown(engine, "burst_size"), 256u);
            value = 256;
        }
        g_app_conf.burst_size = value;
    }
    if (number_key(engine, "tx_retry_count", 0, 8, &value, &above)) {
        if (above) {
            NV_LOG_WARNING("engine", "engine.tx_retry_count=%u is above max %u; clamping", shown(engine, "tx_retry_count"),
                           8u);
            value = 8;
        }
        g_app_conf.tx_retry_count = static_cast<uint8_t>(value);
    }
    const cJSON *defer = cJSON_GetObjectItemCaseSensitive(engine, "tx_defer_enable");
    if (cJSON_IsBool(defer)) g_app_conf.tx_defer_enable = cJSON_IsTrue(defer) ? 1 : 0;
    if (number_key(engine, "tx_defer_queue_size", 1, 1024, &value, &above)) {
        if (above) {
            NV_LOG_WARNING("engine", "engine.tx_defer_queue_size=%u is above max %u; clamping",
                           shown(engine, "tx_defer_queue_size"), 1024u);
            value = 1024;
        }
        if ((value & (value - 1)) != 0) {
            NV_LOG_WARNING("engine", "engine.tx_defer_queue_size=%u is not a power of two; using default %u", value,
                           256u);
            value = 256;
        }
        g_app_conf.tx_defer_ring_size = static_cast<uint16_t>(value);
    }
    if (number_key(engine, "tx_defer_drain_budget", 1, 1024, &value, &above)) {
        if (above) {
            NV_LOG_WARNING("engine", "engine.tx_defer_drain_budget=%u is above max %u; clamping",
                           shown(engine, "tx_defer_drain_budget"), 1024u);
            value = 1024;
        }
        g_app_conf.tx_defer_drain_budget = static_cast<uint16_t>(value);
    }
}

void apply_anomaly_settings(const nv_config *config) {
    nv_stats_set_detectors_enabled(config->welford_enabled, config->forecasting_enabled);
    nv_welford_set_warmup(config->welford_warmup_samples);
    nv_stats_set_alarm_threshold(config->welford_alarm_z_x100);
    nv_linear_reg_set_config(config->forecasting_warmup_samples,
                             static_cast<int64_t>(config->forecast_horizon_sec) * 1000);

    char welford[96];
    char forecast[96];
    if (nv_stats_welford_enabled()) {
        const uint32_t threshold = nv_stats_get_alarm_threshold();
        snprintf(welford, sizeof welford, "Welford warmup %u samples, alarm at z >= %u.%02u", nv_welford_get_warmup(),
                 threshold / 100, threshold % 100);
    } else {
        snprintf(welford, sizeof welford, "Welford off");
    }
    if (nv_stats_forecasting_enabled()) {
        uint32_t samples = 0;
        int64_t horizon = 0;
        nv_linear_reg_get_config(&samples, &horizon);
        snprintf(forecast, sizeof forecast, "forecast warmup %u samples over %lld ms", samples,
                 static_cast<long long>(horizon));
    } else {
        snprintf(forecast, sizeof forecast, "forecasting off");
    }
    NV_LOG_INFO("engine", "Anomaly detection: %s, %s, one sample per %llu ms", welford, forecast, 100ull);
}
