/*
 * A least-squares line through (time, value) samples, kept as running means and sums so one
 * update costs a few multiplications. A run spans at most one horizon; after that, or when
 * time goes back, it starts over and has to warm up again, so the line follows the recent
 * trend rather than the whole history.
 */
#include <cmath>
#include <cstdint>

#include "nv/nv_stats.h"

namespace {

uint64_t warmup() {
    uint32_t samples = 0;
    nv_linear_reg_get_config(&samples, nullptr);
    return samples;
}

int64_t horizon_ms() {
    int64_t horizon = 0;
    nv_linear_reg_get_config(nullptr, &horizon);
    return horizon;
}

} /* namespace */

void nv_linear_reg_update(nv_linear_reg *reg, uint64_t t_ms, double y) {
    if (reg->n == 0 || t_ms < reg->t0 || t_ms - reg->t0 > static_cast<uint64_t>(horizon_ms())) {
        *reg = nv_linear_reg{1, t_ms, 0, 0.0, y, 0.0, 0.0};
        return;
    }
    const uint64_t dx = t_ms - reg->t0;
    const double x = static_cast<double>(dx);
    reg->n++;
    const double n = static_cast<double>(reg->n);
    const double d_x = x - reg->mean_x;
    const double d_y = y - reg->mean_y;
    reg->mean_x += d_x / n;
    reg->mean_y += d_y / n;
    reg->sxx += d_x * (x - reg->mean_x);
    reg->sxy += d_x * (y - reg->mean_y);
    reg->last_dx = dx;
}

bool nv_linear_reg_ready(const nv_linear_reg *reg) { return reg->n >= warmup(); }

int64_t nv_linear_reg_forecast_x1000(const nv_linear_reg *reg, uint64_t t_ms) {
    if (!nv_linear_reg_ready(reg) || t_ms < reg->t0 || !(reg->sxx > 0)) return 0;
    const double x = static_cast<double>(t_ms - reg->t0);
    const double v = std::round(((reg->sxy / reg->sxx) * (x - reg->mean_x) + reg->mean_y) * 1000.0);
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(v);
}

int64_t nv_linear_reg_time_to_threshold(const nv_linear_reg *reg, double threshold, bool falling) {
    if (!nv_linear_reg_ready(reg) || !(reg->sxx > 0)) return 0;
    const double slope = reg->sxy / reg->sxx;
    if (falling ? !(slope < 0) : !(slope > 0)) return 0;
    const double x = reg->mean_x + (threshold - reg->mean_y) / slope - static_cast<double>(reg->last_dx);
    if (!(x > 0)) return 0;
    const double seconds = x / 1000.0;
    if (seconds >= 9223372036854775808.0) return INT64_MAX;
    const auto whole = static_cast<int64_t>(seconds);
    return whole < 1 ? 1 : whole;
}
