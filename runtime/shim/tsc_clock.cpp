#include <ctime>

#include "nv/nv_rt.h"
#include "nv/rte_eal.h"

uint64_t nv_rt_tsc_now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t nv_rt_tsc_hz(void) { return nv_shim_timer_hz(); }
