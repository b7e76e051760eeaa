/*
 * Route families whose routes are not served by this build yet. Each keeps its final
 * signature and registers nothing, so its paths answer not_found; a capability section
 * without a provider of its own says not_provided.
 */
#include "api/route_families.h"

/* Plug-in backed families. */
int nv_api_catalogue_register(const nv_api_route_binding *) { return 0; }
int nv_api_policy_register(const nv_api_route_binding *) { return 0; }
int nv_api_maps_register(const nv_api_route_binding *) { return 0; }
