/*
 * Running mean and variance of one signal (Welford), and how far a value lies from that mean
 * in standard deviations. Values are clamped to +-2^40 so a wild counter cannot swamp the
 * double's precision for the rest of the run.
 */
#include <cmath>
#include <cstdint>

#include "nv/nv_stats.h"

namespace {

constexpr int64_t kClamp = int64_t{1} << 40;

double clamped(int64_t value) {
    if (value > kClamp) value = kClamp;
    if (value < -kClamp) value = -kClamp;
    return static_cast<double>(value);
}

} /* namespace */

void nv_welford_update(nv_welford *acc, int64_t value) {
    const double x = clamped(value);
    acc->n++;
    const double delta = x - acc->mean;
    acc->mean += delta / static_cast<double>(acc->n);
    acc->m2 = std::fma(delta, x - acc->mean, acc->m2);
}

bool nv_welford_ready(const nv_welford *acc) { return acc->n >= nv_welford_get_warmup(); }

uint64_t nv_welford_stddev(const nv_welford *acc) {
    if (acc->n <= 1 || !(acc->m2 > 0)) return 0;
    return static_cast<uint64_t>(std::sqrt(acc->m2 / static_cast<double>(acc->n - 1)));
}

uint32_t nv_welford_zscore_x100(const nv_welford *acc, int64_t value) {
    if (acc->n <= 1 || !nv_welford_ready(acc)) return 0;
    const double variance = acc->m2 / static_cast<double>(acc->n - 1);
    if (!(variance > 0)) return 0;
    const double z = std::fabs(clamped(value) - acc->mean) / std::sqrt(variance) * 100.0;
    if (!(z < 4294967295.0)) return UINT32_MAX;
    return static_cast<uint32_t>(z);
}

const char *nv_welford_metric_name(uint32_t index) {
    static const char *const names[NV_WELFORD_METRICS] = {"mempool_pct_free", "flow_table_pct_full", "delta_imissed",
                                                          "delta_rx_nombuf",  "drop_rate",           "eviction_rate"};
    return index < NV_WELFORD_METRICS ? names[index] : "unknown";
}
