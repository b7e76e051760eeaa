/* The situations section of the capabilities answer, filled on the control thread. */
#include <cstring>

#include "api/situations/situations_internal.h"
#include "nv/nv_errno.h"
#include "nv/nv_telemetry.h"

namespace {

/* null when active, else the reason the service gives. */
const char *service_reason(nv_telemetry *registry, const char *name)
{
    int state = nv_telemetry_service_lookup(registry, name, nullptr, 0);
    if (state == 1) return nullptr;
    if (state == 0) return "owner_inactive";
    if (state == -NV_ENOENT) return "not_provided";
    return "lookup_failed";
}

} // namespace

const char *nv_api_situations_capability(cJSON *object, void *context)
{
    cJSON *limits = cJSON_AddObjectToObject(object, "limits");
    if (!limits || !cJSON_AddNumberToObject(limits, "max_ack_ids", 256) ||
        !cJSON_AddNumberToObject(limits, "max_situation_bytes", 16384) ||
        !cJSON_AddNumberToObject(limits, "poll_ms", 500))
        return "out_of_memory";
    auto *binding = static_cast<const nv_api_route_binding *>(context);
    if (!binding || !binding->telemetry) return "not_provided";
    auto *registry = static_cast<nv_telemetry *>(binding->telemetry);
    /* an inactive pull owner still lets the acknowledgement's own absence be reported */
    const char *pull = service_reason(registry, "situations.pull");
    if (pull && strcmp(pull, "owner_inactive") != 0) return pull;
    const char *ack = service_reason(registry, "situations.ack");
    return ack ? ack : pull;
}
