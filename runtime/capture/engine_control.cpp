/*
 * One reload right per process. Reloads replace the configuration record the packet path
 * reads, so they run only where no packet is in flight on the caller's side: on the engine's
 * control thread, or on the capture thread between two bursts. Misuse is a fault of the
 * engine process itself, never of configuration content, so it ends the process.
 */
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "nv/nv_engine_control.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_running_config.h"

struct nv_engine_control_capability {
    int unused;
};

namespace {

nv_engine_control_capability g_engine_control_capability;
std::mutex g_engine_control_lock;
bool g_engine_control_issued = false;
bool g_engine_control_revoked = false;
std::atomic<pthread_t> g_engine_control_thread{};
std::atomic<bool> g_engine_control_thread_bound{false};
std::atomic<uint32_t> g_engine_control_inflight{0};
std::atomic<bool> g_engine_control_admission_open{false};

[[noreturn]] void misuse(std::unique_lock<std::mutex> &lock, const char *reason) {
    if (lock.owns_lock()) lock.unlock();
    std::fprintf(stderr, "nv-dpi engine-control capability misuse: %s\n", reason != nullptr ? reason : "unknown");
    std::fflush(stderr);
    std::abort();
}

/* Lock held: the token is the live capability and the caller its owner. */
bool owned_here(const nv_engine_control_capability *capability) {
    return capability == &g_engine_control_capability && g_engine_control_issued && !g_engine_control_revoked &&
           g_engine_control_thread_bound.load() && pthread_equal(g_engine_control_thread.load(), pthread_self());
}

bool thread_state_admits(int source) {
    if (nv_plugin_runtime_engine_control_call_allowed() != 1) return false;
    return source != NV_RELOAD_SOURCE_CAPTURE || nv_plugin_runtime_pcap_reader_is_offline_on_current_thread() == 1;
}

} /* namespace */

nv_engine_control_capability *nv_engine_control_capability_acquire_internal(void) {
    std::unique_lock<std::mutex> lock(g_engine_control_lock);
    if (g_engine_control_issued || g_running_config.valid != 1 || nv_plugin_runtime_engine_control_acquire_allowed() != 1)
        misuse(lock, "invalid or late acquire");
    g_engine_control_thread.store(pthread_self());
    g_engine_control_thread_bound.store(true);
    g_engine_control_issued = true;
    g_engine_control_revoked = false;
    g_engine_control_inflight.store(0);
    g_engine_control_admission_open.store(true);
    return &g_engine_control_capability;
}

void nv_plugin_runtime_engine_control_admission_close(void) {
    {
        std::lock_guard<std::mutex> lock(g_engine_control_lock);
        if (!g_engine_control_issued || g_engine_control_revoked) return;
        g_engine_control_admission_open.store(false);
    }
    for (;;) {
        for (int i = 0; i < 1024; i++)
            if (g_engine_control_inflight.load() == 0) return;
        sched_yield();
    }
}

void nv_engine_control_capability_release_internal(nv_engine_control_capability *capability) {
    std::unique_lock<std::mutex> lock(g_engine_control_lock);
    if (!owned_here(capability) || g_engine_control_admission_open.load() || g_engine_control_inflight.load() != 0)
        misuse(lock, "invalid or premature release");
    g_engine_control_revoked = true;
    g_engine_control_thread_bound.store(false);
}

int nv_runtime_reload_allowed_internal(const nv_engine_control_capability *capability, int source) {
    {
        std::lock_guard<std::mutex> lock(g_engine_control_lock);
        if (!owned_here(capability) || !g_engine_control_admission_open.load()) return 0;
    }
    if (source != NV_RELOAD_SOURCE_ENGINE && source != NV_RELOAD_SOURCE_CAPTURE) return 0;
    return thread_state_admits(source) ? 1 : 0;
}

int nv_runtime_reload_from_disk_internal(nv_engine_control_capability *capability, int source, void *telemetry,
                                         char message[NV_RELOAD_MESSAGE_BYTES]) {
    std::unique_lock<std::mutex> lock(g_engine_control_lock);
    if (message == nullptr) misuse(lock, "null reload result");
    message[0] = '\0';
    if (!owned_here(capability) || !g_engine_control_admission_open.load()) misuse(lock, "unauthenticated reload");
    if (source != NV_RELOAD_SOURCE_ENGINE && source != NV_RELOAD_SOURCE_CAPTURE) misuse(lock, "invalid reload source");
    if (!thread_state_admits(source)) misuse(lock, "reload outside an offline engine-control boundary");
    g_engine_control_inflight.fetch_add(1);
    lock.unlock();
    const int result = nv_runtime_reload_from_disk(static_cast<nv_telemetry *>(telemetry), message,
                                                   NV_RELOAD_MESSAGE_BYTES);
    g_engine_control_inflight.fetch_sub(1);
    if (result != 0) {
        if (message[0] == '\0') std::snprintf(message, NV_RELOAD_MESSAGE_BYTES, "%s", NV_RELOAD_INVALID_PLUGIN_CONFIG);
        return -1;
    }
    message[0] = '\0';
    return 0;
}
