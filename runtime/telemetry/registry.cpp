/*
 * The registry's life: creation with the built-in commands, the engine's user data and API
 * status provider, and clean-up once no call can be running any more.
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/log_line.h"
#include "nv/nv_app_registry.h"
#include "plugin/dispatch_image.h"
#include "registry_state.h"

nv_telemetry *nv_telemetry_init_headless(void) {
    auto *registry = static_cast<nv_telemetry *>(std::calloc(1, sizeof(nv_telemetry)));
    if (registry == nullptr) {
        NV_LOG_ERR("engine", "Failed to allocate telemetry context");
        return nullptr;
    }
    registry->app_reader_slot = -1;
    if (telemetry_reserve_builtin_commands(registry) != 0 || registry->command_count != NV_TELEMETRY_BUILTIN_COMMANDS) {
        NV_LOG_ERR("engine", "Built-in telemetry command reservation failed transactionally");
        std::free(registry);
        return nullptr;
    }
    telemetry_install_command_access();
    return registry;
}

void nv_telemetry_set_user_data(nv_telemetry *registry, void *user_data) {
    if (registry != nullptr) registry->user_data = user_data;
}

void *nv_telemetry_get_user_data(const nv_telemetry *registry) {
    return registry != nullptr ? registry->user_data : nullptr;
}

void nv_telemetry_set_api_service(nv_telemetry *registry, void *context, nv_api_status_fn status) {
    if (registry == nullptr) return;
    const bool both = context != nullptr && status != nullptr;
    registry->api_context = both ? context : nullptr;
    registry->api_status = both ? status : nullptr;
}

void nv_telemetry_cleanup(nv_telemetry *registry) {
    if (registry == nullptr) return;
    if (registry->scope.open || registry->view.held) {
        NV_LOG_ERR("engine", "Telemetry cleanup reached an active command transaction");
        std::abort();
    }
    if (registry->app_reader_owned) {
        if (!pthread_equal(registry->app_reader_thread, pthread_self())) {
            NV_LOG_ERR("engine", "Telemetry app-registry reader cleanup changed control thread");
            std::abort();
        }
        nv_app_registry_thread_free_slot(registry->app_reader_slot);
    }
    /* Images must stop pointing at this registry's records before they are freed. */
    nv_telemetry *bound = registry;
    if (g_runtime_telemetry_ctx.compare_exchange_strong(bound, nullptr)) telemetry_remove_command_access();
    std::free(registry);
}
