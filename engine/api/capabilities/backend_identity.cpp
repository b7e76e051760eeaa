/* The engine's backend id as the capabilities and catalogue answers report it. */
#include <cstring>

#include "api/capabilities/api_capabilities.h"
#include "nv/nv_config.h"

void nv_api_capabilities_copy_backend_id(nv_api_route_binding *binding, const nv_config *config)
{
    memset(binding->backend_id, 0, sizeof binding->backend_id);
    if (nv_config_backend_id(config, binding->backend_id) == 1) {
        binding->backend_id_state = strlen(binding->backend_id) == 36 ? 1 : 3;
        return;
    }
    uint32_t state = nv_config_backend_id_state(config);
    binding->backend_id_state = state == 1 ? 3 : state;
}
