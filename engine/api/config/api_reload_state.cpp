/* Whether the API service's last apply of its section was rejected: the service then keeps a
 * desired generation it could not make active. */
#include "api/api_routes.h"
#include "api/config/config_job.h"
#include "api/service/api_service.h"

namespace nvconf {

bool api_reload_rejected() {
    auto *service = static_cast<nv_api_service *>(nv_api_routes_service());
    if (service == nullptr) return false;
    nv_api_status status;
    nv_api_service_status(service, &status);
    return status.desired_generation != status.active_generation;
}

} /* namespace nvconf */
