/*
 * Application names for commands: the registry keeps one application-registry reader slot,
 * bound to the first thread that asks, and is online only for the copy.
 */
#include "nv/nv_app_registry.h"
#include "registry_state.h"

int nv_telemetry_app_name_copy(nv_telemetry *registry, uint16_t app_id, char name[NV_TELEMETRY_APP_NAME_BYTES]) {
    if (registry == nullptr || name == nullptr) return -1;
    if (!registry->app_reader_owned) {
        const int32_t slot = nv_app_registry_thread_alloc_slot();
        if (slot < 0) return -1;
        registry->app_reader_slot = slot;
        registry->app_reader_thread = pthread_self();
        registry->app_reader_owned = true;
    } else if (!pthread_equal(registry->app_reader_thread, pthread_self())) {
        return -1;
    }
    nv_app_registry_thread_online(registry->app_reader_slot);
    const int result = nv_app_name_copy(app_id, name);
    nv_app_registry_thread_offline(registry->app_reader_slot);
    return result;
}
