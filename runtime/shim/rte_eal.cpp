#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/errno_map.h"
#include "nv/nv_errno.h"
#include "nv/rte_eal.h"
#include "shim/shim_eal_state.h"

__thread int32_t nv_shim_thread_lcore_id = -1;
__thread int rte_errno = 0;

std::atomic<uint8_t> g_shim_eal_initialized{0};
std::atomic<uint8_t> g_shim_lcore_count{0};
std::atomic<uint8_t> g_shim_lcore_enabled[RTE_MAX_LCORE];
std::atomic<uint64_t> g_shim_timer_hz{0};

namespace {

constexpr uint64_t kNanosPerSecond = 1000000000ULL;

/* Our tick counter is CLOCK_MONOTONIC in nanoseconds: a 1/1 timebase. */
constexpr uint32_t kTimebaseNumer = 1;
constexpr uint32_t kTimebaseDenom = 1;

} /* namespace */

uint64_t nv_shim_timer_hz_from_timebase(uint32_t numer, uint32_t denom) {
    if (numer == 0) return 0;
    uint64_t scaled = static_cast<uint64_t>(denom) * kNanosPerSecond;
    if (scaled < numer) return kNanosPerSecond;
    return scaled / numer;
}

int rte_eal_init(int argc, char **argv) {
    for (auto &flag : g_shim_lcore_enabled) flag.store(0);
    g_shim_lcore_enabled[0].store(1);
    g_shim_lcore_count.store(1);
    g_shim_timer_hz.store(nv_shim_timer_hz_from_timebase(kTimebaseNumer, kTimebaseDenom));
    g_shim_eal_initialized.store(1);
    nv_shim_thread_lcore_id = 0;

    if (argv != nullptr) {
        for (int i = 1; i < argc; ++i) {
            if (argv[i] != nullptr && std::strcmp(argv[i], "--") == 0) return i;
        }
    }
    return argc - 1;
}

int rte_eal_cleanup(void) {
    for (auto &flag : g_shim_lcore_enabled) flag.store(0);
    g_shim_lcore_count.store(0);
    g_shim_eal_initialized.store(0);
    nv_shim_thread_lcore_id = -1;
    return 0;
}

unsigned rte_lcore_count(void) { return g_shim_lcore_count.load(); }

unsigned rte_get_main_lcore(void) { return 0; }

unsigned rte_lcore_id(void) { return static_cast<unsigned>(nv_shim_thread_lcore_id); }

int rte_lcore_is_enabled(unsigned lcore_id) {
    if (lcore_id >= RTE_MAX_LCORE) return 0;
    if (!g_shim_eal_initialized.load()) return 1;
    return g_shim_lcore_enabled[lcore_id].load() != 0;
}

unsigned rte_get_next_lcore(unsigned i, int skip_main, int /*wrap*/) {
    bool initialized = g_shim_eal_initialized.load() != 0;
    /* Unsigned arithmetic: starting "before lcore 0" is i = all ones. */
    for (unsigned id = i + 1; id < RTE_MAX_LCORE; ++id) {
        if (skip_main && id == 0) continue;
        if (!initialized || g_shim_lcore_enabled[id].load()) return id;
    }
    return RTE_MAX_LCORE;
}

int rte_eal_remote_launch(rte_lcore_function_t, void *, unsigned) { return -NV_ENOTSUP; }

int rte_eal_mp_remote_launch(rte_lcore_function_t f, void *arg, int call_main) {
    if (call_main != 1) return 0;
    if (f == nullptr) return -NV_EINVAL;
    return f(arg);
}

int rte_eal_wait_lcore(unsigned) { return 0; }

void rte_eal_mp_wait_lcore(void) {}

uint64_t nv_shim_timer_hz(void) { return g_shim_timer_hz.load(); }

const char *rte_strerror(int errnum) {
    static __thread char text[128];
    const int native = nv_errno_to_native(errnum);
    if (native == 0) {
        std::snprintf(text, sizeof text, "Unknown error %d", errnum);
        return text;
    }
    /* GNU strerror_r may return a static string instead of filling the buffer. */
    return strerror_r(native, text, sizeof text);
}
