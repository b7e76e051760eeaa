/*
 * One reload right per process. Reloads replace the configuration record the packet path
 * reads, so they run only where no packet is in flight on the caller's side: on the engine's
 * control thread, or on the capture thread between two bursts.
 */
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log_line.h"
#include "nv/nv_config.h"
#include "nv/nv_config_diag.h"
#include "nv/nv_engine_control.h"
#include "nv/nv_plugin_runtime.h"

struct nv_engine_control_capability {
    pthread_t owner;
};

namespace {

nv_engine_control_capability g_capability;
std::atomic<bool> g_capability_taken{false};

bool held_here(const nv_engine_control_capability *capability) {
    return capability == &g_capability && g_capability_taken.load() && pthread_equal(g_capability.owner, pthread_self());
}

} /* namespace */

nv_engine_control_capability *nv_engine_control_capability_acquire_internal(void) {
    if (!nv_plugin_runtime_engine_control_acquire_allowed()) {
        fprintf(stderr, "engine control capability acquired after the plug-in runtime started\n");
        abort();
    }
    if (g_capability_taken.exchange(true)) {
        fprintf(stderr, "engine control capability acquired twice\n");
        abort();
    }
    g_capability.owner = pthread_self();
    return &g_capability;
}

void nv_engine_control_capability_release_internal(nv_engine_control_capability *capability) {
    if (!held_here(capability)) return;
    g_capability_taken.store(false);
}

int nv_runtime_reload_allowed_internal(const nv_engine_control_capability *capability, int source) {
    if (!held_here(capability)) return 0;
    if (source == NV_RELOAD_SOURCE_ENGINE) return nv_plugin_runtime_engine_control_call_allowed();
    if (source == NV_RELOAD_SOURCE_CAPTURE) return nv_plugin_runtime_pcap_reader_is_offline_on_current_thread();
    return 0;
}

int nv_runtime_reload_from_disk_internal(nv_engine_control_capability *capability, int source, void *telemetry,
                                         char message[NV_RELOAD_MESSAGE_BYTES]) {
    (void)telemetry;
    message[0] = '\0';
    if (!nv_runtime_reload_allowed_internal(capability, source)) {
        snprintf(message, NV_RELOAD_MESSAGE_BYTES, "reload not allowed on this thread now");
        return -1;
    }
    nv_config_diagnostics diagnostics{};
    nv_config_diag_capture(&diagnostics);
    const int rc = nv_config_reload();
    nv_config_diag_capture(nullptr);
    if (rc == 0) return 0;
    const char *first = diagnostics.count > 0 ? diagnostics.entries[0].message : "";
    snprintf(message, NV_RELOAD_MESSAGE_BYTES, "%s", first[0] != '\0' ? first : "invalid_plugin_config");
    return -1;
}
