/* PUT /v1/maps/{name}: hands a map file to the plug-in that owns maps, guarded by the version it
 * replaces, and relays the plug-in's answer as it wrote it. */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "api/api_executor.h"
#include "api/api_json.h"
#include "api/pages/service_call.h"
#include "api/pages/service_pages.h"
#include "api/route_families.h"
#include "nv/nv_errno.h"

namespace {

constexpr size_t kVersionBytes = 32;

nv_api_route_binding g_binding;

struct map_job {
    nv_api_request *request;
    nv_api_executor *executor;
    uint64_t id;
    char name[NV_API_MAP_NAME_MAX + 1];
    uint8_t *page;
    size_t page_length;
    bool not_started;
    nv_api_service_outcome call;
    char answer[NV_API_MAP_ANSWER_MAX];
};

struct code_row {
    const char *plugin, *api;
};

const code_row kCodes[] = {
    {"invalid_argument", "invalid_request"},   {"unknown_map", "not_found"},
    {"version_conflict", "revision_conflict"}, {"too_large", "request_too_large"},
    {"invalid_map", "invalid_map"},            {"maps_unavailable", "capability_unavailable"},
    {"reload_rejected", "reload_rejected"},
};

bool name_valid(const char *name)
{
    size_t n = name ? strlen(name) : 0;
    if (n < 1 || n > NV_API_MAP_NAME_MAX || (name[0] >= '0' && name[0] <= '9')) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

/* 64 lowercase hexadecimal digits into 32 bytes. */
bool version_bytes(const char *text, uint8_t out[kVersionBytes])
{
    if (strlen(text) != 2 * kVersionBytes) return false;
    for (size_t i = 0; i < 2 * kVersionBytes; ++i) {
        char c = text[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) return false;
        if (i % 2 == 0) out[i / 2] = uint8_t(v << 4);
        else out[i / 2] |= uint8_t(v);
    }
    return true;
}

int work(nv_api_job *job, void *argument)
{
    auto *m = static_cast<map_job *>(argument);
    if (job->step == NV_API_STEP_STOP || nv_api_job_stop_requested(job)) {
        m->not_started = true;
        return 0;
    }
    m->call = nv_api_service_call(g_binding.telemetry, "signatures.map.put", m->page, m->page_length, m->answer,
                                  sizeof m->answer);
    free(m->page);
    m->page = nullptr;
    return 0;
}

void answer_failure(nv_api_request *request, const cJSON *error)
{
    const char *code = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(error, "code"));
    const char *message = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(error, "message"));
    const cJSON *version = cJSON_GetObjectItemCaseSensitive(error, "version");
    const char *api_code = "internal_error";
    for (const code_row &row : kCodes)
        if (strcmp(row.plugin, code) == 0) api_code = row.api;
    cJSON *details = cJSON_CreateObject();
    bool ok = details && cJSON_AddStringToObject(details, "operation_code", code) &&
              (cJSON_IsString(version) ? cJSON_AddStringToObject(details, "version", version->valuestring)
                                       : cJSON_AddNullToObject(details, "version"));
    if (!details) nv_api_respond_error(request, "internal_error", "out of memory", nullptr);
    else if (!ok) nv_api_respond_error(request, "internal_error", "the map error could not be reported", nullptr);
    else nv_api_respond_error(request, api_code, *message ? message : "the map upload failed", details);
    cJSON_Delete(details);
}

/* The success's data member, byte for byte as the plug-in wrote it. */
void answer_success(nv_api_request *request, const map_job &m)
{
    const char *base = m.answer, *end = m.answer + m.call.length, *cursor = base;
    static const char *const kNames[] = {"status", "data"};
    nv_api_json_span spans[2]{};
    nv_api_json_skip_space(&cursor, end);
    if (!nv_api_json_scan_object(&cursor, end, base, kNames, spans, 2) || spans[1].length == 0) {
        nv_api_respond_error(request, "internal_error", "the map service answer is malformed", nullptr);
        return;
    }
    std::string text(base + spans[1].offset, spans[1].length);
    cJSON *data = cJSON_CreateRaw(text.c_str());
    if (!data) {
        nv_api_respond_error(request, "internal_error", "out of memory", nullptr);
        return;
    }
    nv_api_respond_json(request, 200, data);
    cJSON_Delete(data);
}

void answer(nv_api_request *request, const map_job &m)
{
    if (m.not_started) {
        nv_api_respond_error(request, "deadline_exceeded", "the map upload did not start in time; nothing changed",
                             nullptr);
        return;
    }
    if (m.call.result != 0) {
        const char *message = m.call.result == -NV_ENOENT   ? "no loaded module provides map upload"
                              : m.call.result == -NV_EAGAIN ? "the map owner is not enabled or the engine is not "
                                                              "accepting control calls"
                                                            : "the map service could not be called";
        nv_api_failure f = nv_api_service_failure(m.call.result, message);
        nv_api_respond_failure(request, &f);
        return;
    }
    cJSON *parsed = nullptr;
    if (nv_api_map_answer_check(m.call.status, m.answer, m.call.length, m.name, &parsed) != 0) {
        nv_api_respond_error(request, "internal_error", "the map service answer is malformed", nullptr);
        return;
    }
    const cJSON *error = cJSON_GetObjectItemCaseSensitive(parsed, "error");
    if (error) answer_failure(request, error);
    else answer_success(request, m);
    cJSON_Delete(parsed);
}

void complete(nv_api *api, void *argument, const nv_api_job_result *result)
{
    auto *m = static_cast<map_job *>(argument);
    if (api && nv_api_request_active(m->request)) {
        nv_api_request *request = m->request;
        switch (result->status) {
        case NV_API_JOB_OK: answer(request, *m); break;
        case NV_API_JOB_SHUT_DOWN:
            nv_api_respond_error(request, "capability_unavailable", "the API is stopping; nothing changed", nullptr);
            break;
        case NV_API_JOB_NO_MEMORY: nv_api_respond_error(request, "busy", "the control executor is busy", nullptr); break;
        default:
            nv_api_respond_error(request, "deadline_exceeded", "the map upload did not start in time; nothing changed",
                                 nullptr);
        }
    }
    nv_api_request_release(m->request);
    free(m->page);
    delete m;
}

void cancel(nv_api_request *, void *argument)
{
    auto *m = static_cast<map_job *>(argument);
    nv_api_executor_cancel(m->executor, m->id);
}

void maps_handler(nv_api_request *request, void *)
{
    const char *name = nv_api_request_param(request, "name");
    if (!name_valid(name)) return nv_api_service_refuse(request, "invalid_request", "the map name must be 1-31 bytes of [a-z_][a-z0-9_]*");
    const char *expected = nv_api_request_query(request, "expected_version");
    if (!expected)
        return nv_api_service_refuse(request, "invalid_request",
                      "expected_version is required: the map's current version from map.status, or absent");
    bool absent = strcmp(expected, "absent") == 0;
    uint8_t version[kVersionBytes];
    if (!absent && !version_bytes(expected, version))
        return nv_api_service_refuse(request, "invalid_request", "expected_version must be 64 lowercase hex digits or absent");
    size_t length = 0;
    const char *file = nv_api_request_body(request, &length);
    if (length > NV_API_MAP_FILE_MAX) return nv_api_service_refuse(request, "request_too_large", "the map file exceeds 1 MiB");
    nv_api_executor *executor = g_binding.executor();
    if (!executor) return nv_api_service_refuse(request, "capability_unavailable", "the API executor is not running");
    auto *m = new (std::nothrow) map_job{};
    size_t size = NV_API_MAP_REQUEST_HEADER + length;
    uint8_t *page = m ? static_cast<uint8_t *>(malloc(size)) : nullptr;
    if (!page) {
        delete m;
        return nv_api_service_refuse(request, "internal_error", "out of memory");
    }
    int built = nv_api_map_request_encode(name, absent, absent ? nullptr : version, file, length, page, size);
    if (built < 0) {
        free(page);
        delete m;
        return nv_api_service_refuse(request, "internal_error", "out of memory");
    }
    m->request = request;
    m->executor = executor;
    memcpy(m->name, name, strlen(name) + 1);
    m->page = page;
    m->page_length = size_t(built);
    nv_api_job_spec spec{NV_API_JOB_CONTROL, NV_API_CLASS_NORMAL, 0, work, complete, m};
    int rc = nv_api_executor_submit(executor, &spec, &m->id);
    if (rc != 0) {
        free(page);
        delete m;
        if (rc == EBUSY) return nv_api_service_refuse(request, "busy", "the control executor queue is full");
        if (rc == ESHUTDOWN) return nv_api_service_refuse(request, "capability_unavailable", "the API is stopping");
        return nv_api_service_refuse(request, "internal_error", "the map upload could not be queued");
    }
    nv_api_request_hooks hooks{nullptr, cancel};
    nv_api_request_set_hooks(request, &hooks, m);
}

} // namespace

int nv_api_maps_register(const nv_api_route_binding *binding)
{
    if (!binding || !binding->telemetry || !binding->executor) return EINVAL;
    g_binding = *binding;
    static const char *const kQuery[] = {"expected_version", nullptr};
    nv_api_route route{NV_API_PUT, "/v1/maps/{name}", NV_API_BODY_OCTETS, NV_API_MAP_FILE_MAX, kQuery, 5000,
                       maps_handler, nullptr};
    return nv_api_route_register(&route);
}
