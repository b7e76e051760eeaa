#pragma once

#include <atomic>
#include <cstdint>

#include "nv/rte_eal.h"

/* Process-wide lcore state of the shim; written by rte_eal_init / rte_eal_cleanup. */
extern std::atomic<uint8_t> g_shim_eal_initialized;
extern std::atomic<uint8_t> g_shim_lcore_count;
extern std::atomic<uint8_t> g_shim_lcore_enabled[RTE_MAX_LCORE];
extern std::atomic<uint64_t> g_shim_timer_hz;

/* Ticks per second from a timebase where ticks * numer / denom = nanoseconds. */
uint64_t nv_shim_timer_hz_from_timebase(uint32_t numer, uint32_t denom);
