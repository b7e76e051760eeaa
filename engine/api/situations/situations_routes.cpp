/* GET /v1/situations/events and POST /v1/situations/ack. */
#include <cerrno>

#include "api/situations/situations_internal.h"

int nv_api_situations_register(const nv_api_route_binding *binding)
{
    if (!binding || !binding->telemetry || !binding->service) return EINVAL;
    void *context = const_cast<nv_api_route_binding *>(binding);
    const nv_api_route routes[] = {
        {NV_API_GET, "/v1/situations/events", NV_API_BODY_NONE, 0, nullptr, 2000, nv_api_situations_events_handle, context},
        {NV_API_POST, "/v1/situations/ack", NV_API_BODY_JSON, 16384, nullptr, 5000, nv_api_situations_ack_handle, context},
    };
    for (const nv_api_route &route : routes) {
        int rc = nv_api_route_register(&route);
        if (rc != 0) return rc;
    }
    return 0;
}
