/* GET /v1/history/{usage,top,flows,status}: checked on the loop, answered by the history
 * thread; and the history section of the capabilities answer. */
#include <cerrno>
#include <new>

#include "api/capabilities/api_capabilities.h"
#include "api/history/history_internal.h"
#include "nv/nv_parquet_writer.h"

namespace {

const char *query_of(void *request, const char *name)
{
    return nv_api_request_query(static_cast<nv_api_request *>(request), name);
}

void history_handler(nv_api_request *request, void *context)
{
    const auto *route = static_cast<const nv_api_history_route *>(context);
    nv_parquet_backend_config settings;
    if (!nv_api_history_settings(&settings)) {
        nv_api_respond_error(request, "capability_unavailable", "no parquet flow log backend is configured", nullptr);
        nv_api_request_release(request);
        return;
    }
    nv_history_query query;
    const char *code = nullptr;
    char message[192];
    if (nv_api_history_parse(route, query_of, request, settings.source_id, &query, &code, message, sizeof message) != 0) {
        nv_api_respond_error(request, code, message, nullptr);
        nv_api_request_release(request);
        return;
    }
    auto *job = new (std::nothrow) nv_api_history_job{};
    if (!job) {
        nv_api_respond_error(request, "internal_error", "out of memory", nullptr);
        nv_api_request_release(request);
        return;
    }
    job->request = request;
    job->loop = nv_api_request_loop(request);
    job->route = route;
    job->query = query;
    nv_api_history_queue(job);
}

} // namespace

int nv_api_history_register(void)
{
    for (const nv_api_history_route &row : nv_api_history_routes) {
        nv_api_route route{NV_API_GET, row.path, NV_API_BODY_NONE, 0, row.query_names, 30000, history_handler,
                           const_cast<nv_api_history_route *>(&row)};
        int rc = nv_api_route_register(&route);
        if (rc != 0) return rc;
    }
    nv_api_capabilities_set_history_provider(nv_api_history_capabilities, nullptr);
    return 0;
}

const char *nv_api_history_capabilities(cJSON *section, void *)
{
    nv_parquet_backend_config settings;
    if (!nv_api_history_settings(&settings)) return "not_configured";
    nv_parquet_writer_entry writer;
    nv_parquet_writer_info(settings.path, settings.source_id, &writer);
    cJSON *reason = writer.state == NV_PARQUET_WAITING_FOR_LOCK ? cJSON_CreateString(writer.error) : cJSON_CreateNull();
    cJSON *limits = cJSON_CreateObject();
    bool ok = cJSON_AddStringToObject(section, "source", settings.source_id) &&
              cJSON_AddNumberToObject(section, "max_delay_sec", settings.flush_interval_sec) &&
              cJSON_AddBoolToObject(section, "vendor_queries", 1) &&
              cJSON_AddStringToObject(section, "writer", nv_parquet_writer_state_name(writer.state));
    if (ok && reason && cJSON_AddItemToObject(section, "writer_reason", reason)) reason = nullptr;
    else ok = false;
    ok = ok && limits && cJSON_AddNumberToObject(limits, "groups", 10000) && cJSON_AddNumberToObject(limits, "flows", 500) &&
         cJSON_AddNumberToObject(limits, "filters", 16) &&
         cJSON_AddRawToObject(limits, "range_ms", "34560000000") &&
         cJSON_AddRawToObject(limits, "flows_range_ms", "2678400000");
    if (ok && cJSON_AddItemToObject(section, "limits", limits)) limits = nullptr;
    else ok = false;
    cJSON_Delete(reason);
    cJSON_Delete(limits);
    return ok ? nullptr : "internal_error";
}
