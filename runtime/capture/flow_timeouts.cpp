/*
 * Idle timeouts of the three expiry tiers. Control threads and telemetry read them while
 * the configuration changes them, so every access is atomic.
 */
#include "nv/nv_dpi.h"

uint64_t g_flow_timeout_ns[3] = {300ull * 1000000000ull, 10ull * 1000000000ull, 3600ull * 1000000000ull};
uint8_t g_flow_table_flushed = 0;

namespace {

constexpr uint64_t kNsPerSecond = 1000000000ull;

uint32_t tier_index(uint32_t tier) { return tier >= 3 ? 0 : tier; }

uint64_t tier_default_ns(uint32_t tier) {
    switch (tier) {
    case 1: return 10 * kNsPerSecond;
    case 2: return 3600 * kNsPerSecond;
    default: return 300 * kNsPerSecond;
    }
}

} /* namespace */

uint64_t nv_flow_timeout_ns_from_config(uint32_t tier, uint32_t seconds) {
    return seconds != 0 ? static_cast<uint64_t>(seconds) * kNsPerSecond : tier_default_ns(tier);
}

void nv_dpi_set_flow_timeout_ns_for_tier(uint32_t tier, uint64_t ns) {
    uint32_t index = tier_index(tier);
    __atomic_store_n(&g_flow_timeout_ns[index], ns != 0 ? ns : tier_default_ns(index), __ATOMIC_RELAXED);
}

uint64_t nv_dpi_get_flow_timeout_ns_for_tier(uint32_t tier) {
    return __atomic_load_n(&g_flow_timeout_ns[tier_index(tier)], __ATOMIC_RELAXED);
}

void nv_dpi_set_flow_timeout_ns(uint64_t ns) { nv_dpi_set_flow_timeout_ns_for_tier(0, ns); }

uint64_t nv_dpi_get_flow_timeout_ns(void) { return nv_dpi_get_flow_timeout_ns_for_tier(0); }
