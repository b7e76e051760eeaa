/*
 * Route families whose routes are not served by this build yet. Each keeps its final
 * signature and registers nothing, so its paths answer not_found; a capability section
 * without a provider of its own says not_provided.
 */
#include "api/route_families.h"
#include "api/service/api_service.h"

/* Plug-in backed families. */
int nv_api_catalogue_register(const nv_api_route_binding *) { return 0; }
int nv_api_policy_register(const nv_api_route_binding *) { return 0; }
int nv_api_maps_register(const nv_api_route_binding *) { return 0; }
int nv_api_live_register(const nv_api_route_binding *) { return 0; }
int nv_api_live_stream_register(const nv_api_route_binding *) { return 0; }
const char *nv_api_live_capability(cJSON *, void *) { return "not_provided"; }

/* No live subscription exists while the live family registers nothing. */
uint32_t nv_api_streams_free(nv_api_service *service)
{
    uint32_t limit = nv_api_service_max_streams(service);
    uint32_t used = nv_api_situations_streams_in_use();
    return limit > used ? limit - used : 0;
}
