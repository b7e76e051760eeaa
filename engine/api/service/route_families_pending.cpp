/*
 * Route families whose routes are not served by this build yet. Each keeps its final
 * signature and registers nothing, so its paths answer not_found; a capability section
 * without a provider of its own says not_provided.
 */
#include "api/route_families.h"
#include "nv/nv_config.h"

/* Capabilities and its provider slots. */
int nv_api_capabilities_register(const nv_api_route_binding *) { return 0; }
void nv_api_capabilities_copy_backend_id(nv_api_route_binding *binding, const nv_config *config)
{
    binding->backend_id_state = nv_config_backend_id_state(config);
    if (binding->backend_id_state == 1 && nv_config_backend_id(config, binding->backend_id) != 0)
        binding->backend_id_state = 3;
}
void nv_api_capabilities_set_live_provider(nv_api_capability_provider, void *) {}
void nv_api_capabilities_set_history_provider(nv_api_capability_provider, void *) {}
void nv_api_capabilities_set_situations_provider(nv_api_capability_provider, void *) {}

/* Configuration routes. */
int nv_api_engine_config_register(const nv_api_route_binding *) { return 0; }

/* History routes and their thread. */
void nv_api_history_configure(const cJSON *) {}
int nv_api_history_register(void) { return 0; }
int nv_api_history_start(void) { return 0; }
void nv_api_history_stop(void) {}

/* Operations and metrics. */
int nv_api_operations_register(const nv_api_route_binding *) { return 0; }
int nv_api_metrics_register(nv_api_service_getter, void *) { return 0; }

/* Plug-in backed families. */
int nv_api_catalogue_register(const nv_api_route_binding *) { return 0; }
int nv_api_policy_register(const nv_api_route_binding *) { return 0; }
int nv_api_maps_register(const nv_api_route_binding *) { return 0; }
int nv_api_live_register(const nv_api_route_binding *) { return 0; }
int nv_api_live_stream_register(const nv_api_route_binding *) { return 0; }
const char *nv_api_live_capability(cJSON *, void *) { return "not_provided"; }
int nv_api_situations_register(const nv_api_route_binding *) { return 0; }
const char *nv_api_situations_capability(cJSON *, void *) { return "not_provided"; }
