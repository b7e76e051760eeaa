/* The live section of the capabilities answer: the vocabulary, the limits and whether all seven
 * live services are registered by an active plug-in. */
#include "api/live/live_query.h"
#include "api/route_families.h"
#include "api/service/api_service.h"
#include "nv/nv_errno.h"
#include "nv/nv_telemetry.h"

namespace {

bool add_names(cJSON *object, const char *member, const char *(*name_of)(unsigned), unsigned count)
{
    cJSON *array = cJSON_AddArrayToObject(object, member);
    if (!array) return false;
    for (unsigned id = 1; id <= count; ++id) {
        cJSON *name = cJSON_CreateString(name_of(id));
        if (!name || !cJSON_AddItemToArray(array, name)) {
            cJSON_Delete(name);
            return false;
        }
    }
    return true;
}

bool add_limits(cJSON *object, uint32_t max_streams)
{
    const struct {
        const char *name;
        double value;
    } limits[] = {{"min_cadence_ms", 250},         {"max_cadence_ms", 30000},
                  {"max_rows", 500},               {"max_path_rows", 4000},
                  {"max_path", 12},                {"max_filters", 32},
                  {"max_filter_value_bytes", 4096}, {"max_request_bytes", 16384},
                  {"list_flows_page_max", 500},    {"max_streams", double(max_streams)}};
    cJSON *o = cJSON_AddObjectToObject(object, "limits");
    if (!o) return false;
    for (const auto &l : limits)
        if (!cJSON_AddNumberToObject(o, l.name, l.value)) return false;
    return true;
}

const char *field_name(unsigned id) { return nv_api_live_field_name(id); }
const char *column_name(unsigned id) { return nv_api_live_column_name(id); }
const char *operation_name(unsigned id) { return nv_api_live_operation_name(id); }

} // namespace

const char *nv_api_live_capability(cJSON *object, void *context)
{
    auto *binding = static_cast<const nv_api_route_binding *>(context);
    nv_api_service *service = binding && binding->service ? binding->service() : nullptr;
    uint32_t max_streams = service ? nv_api_service_max_streams(service) : 0;
    if (!add_names(object, "fields", field_name, 20) || !add_names(object, "columns", column_name, 31) ||
        !add_names(object, "operations", operation_name, 6) || !add_limits(object, max_streams))
        return "out_of_memory";
    if (!binding || !binding->telemetry) return "not_provided";
    static const char *const services[] = {"live.validate", "live.attach",     "live.sweep",      "live.chunk",
                                           "live.detach",   "live.list_flows", "live.flow_detail"};
    auto *registry = static_cast<nv_telemetry *>(binding->telemetry);
    bool inactive = false;
    for (const char *name : services) {
        int state = nv_telemetry_service_lookup(registry, name, nullptr, 0);
        if (state == -NV_ENOENT) return "not_provided";
        if (state == 0) inactive = true;
        else if (state != 1) return "lookup_failed";
    }
    return inactive ? "owner_inactive" : nullptr;
}
