/* A page of live flows as the data of a list-flows answer. */
#include "api/api_json.h"
#include "api/live/live_render.h"

namespace {

bool add_flow(cJSON *flows, uint64_t instance, uint32_t flow)
{
    cJSON *item = cJSON_CreateObject();
    bool ok = item && nv_api_json_add_u64(item, "instance_id", instance) &&
              cJSON_AddNumberToObject(item, "flow_id", flow) && cJSON_AddItemToArray(flows, item);
    if (!ok) cJSON_Delete(item);
    return ok;
}

} // namespace

cJSON *nv_api_live_json_flow_page(const nv_api_live_flow_page *page, uint64_t generation)
{
    if (!page) return nullptr;
    cJSON *object = cJSON_CreateObject();
    if (!object) return nullptr;
    cJSON *flows = nullptr;
    bool ok = nv_api_json_add_u64(object, "generation", generation) &&
              nv_api_json_add_u64(object, "session_id", page->session_id) &&
              (flows = cJSON_AddArrayToObject(object, "flows")) != nullptr;
    uint64_t instance = 0;
    uint32_t flow = 0;
    for (uint32_t i = 0; ok && nv_api_live_flow_page_item(page, i, &instance, &flow); ++i)
        ok = add_flow(flows, instance, flow);
    ok = ok &&
         (page->more ? nv_api_json_add_u64(object, "next_after_instance_id", page->next_after_instance_id) != nullptr
                     : cJSON_AddNullToObject(object, "next_after_instance_id") != nullptr) &&
         cJSON_AddNumberToObject(object, "total_matches", page->total_matches) &&
         cJSON_AddNumberToObject(object, "skipped_busy", page->skipped_busy) &&
         cJSON_AddBoolToObject(object, "gap", page->gap);
    if (!ok) {
        cJSON_Delete(object);
        return nullptr;
    }
    return object;
}
