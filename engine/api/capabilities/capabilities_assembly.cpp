/* The capabilities answer, built on the control thread where the service lookups and the
 * operation list can be taken. Any failure abandons the whole object. */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/api_envelope.h"
#include "api/api_json.h"
#include "api/capabilities/api_capabilities.h"
#include "api/capabilities/baseline_operations.h"
#include "nv/nv_errno.h"
#include "nv/nv_telemetry.h"

namespace {

constexpr size_t kVersionBytes = 4096;
constexpr size_t kMaxOperations = 64;
static_assert(kVersionBytes + kMaxOperations * sizeof(nv_telemetry_operation) <= NV_API_CAPABILITIES_SCRATCH);

struct entry {
    const char *name;
    const char *owner; /* null: none */
    int op_class;
    bool available;
    const char *reason;
};

const char *backend_id_unavailable(uint32_t state)
{
    switch (state) {
    case 0: return "missing";
    case 2: return "installer_token";
    case 4: return "wrong_type";
    default: return "malformed";
    }
}

cJSON *text_or_null(const char *text) { return text ? cJSON_CreateString(text) : cJSON_CreateNull(); }

bool add(cJSON *object, const char *name, cJSON *value)
{
    if (value && cJSON_AddItemToObject(object, name, value)) return true;
    cJSON_Delete(value);
    return false;
}

/* The data object of the version command, or null. */
cJSON *build_info(nv_telemetry *registry, char *area)
{
    int rc = nv_tel_cmd_show_version(registry, nullptr, area, kVersionBytes);
    if (rc < 0) return nullptr;
    cJSON *reply = nullptr;
    if (nv_api_json_decode(area, strnlen(area, kVersionBytes), &reply) != NV_API_JSON_OK) return nullptr;
    const char *status = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(reply, "status"));
    cJSON *data = cJSON_GetObjectItemCaseSensitive(reply, "data");
    cJSON *build = status && strcmp(status, "ok") == 0 && cJSON_IsObject(data)
                       ? cJSON_DetachItemViaPointer(reply, data)
                       : nullptr;
    cJSON_Delete(reply);
    return build;
}

cJSON *operations(nv_telemetry *registry, nv_telemetry_operation *ops, bool *control_admitted)
{
    size_t count = 0;
    if (nv_telemetry_operations_copy(registry, ops, kMaxOperations, &count) != 0) return nullptr;
    *control_admitted = false;
    for (size_t i = 0; i < count; ++i)
        if (ops[i].available && strcmp(ops[i].owner, "engine") == 0) *control_admitted = true;
    const char *inactive = *control_admitted ? "owner_inactive" : "control_unavailable";
    std::vector<entry> entries;
    for (size_t i = 0; i < count; ++i)
        entries.push_back(entry{ops[i].name, ops[i].owner, nv_api_operation_class_of(ops[i].name),
                                ops[i].available != 0, ops[i].available ? nullptr : inactive});
    for (const nv_api_operation_row &row : nv_api_baseline_operations) {
        if (row.owner != NV_API_OWNER_MODULE) continue;
        bool registered = std::any_of(entries.begin(), entries.begin() + long(count),
                                      [&](const entry &e) { return strcmp(e.name, row.name) == 0; });
        if (!registered) entries.push_back(entry{row.name, nullptr, row.op_class, false, "owner_not_loaded"});
    }
    std::sort(entries.begin(), entries.end(), [](const entry &a, const entry &b) { return strcmp(a.name, b.name) < 0; });
    cJSON *array = cJSON_CreateArray();
    for (const entry &e : entries) {
        cJSON *o = cJSON_CreateObject();
        bool ok = o && cJSON_AddStringToObject(o, "name", e.name) && add(o, "owner", text_or_null(e.owner)) &&
                  cJSON_AddStringToObject(o, "class", e.op_class == NV_API_OPERATION_READ ? "read" : "control") &&
                  cJSON_AddBoolToObject(o, "available", e.available) && add(o, "reason", text_or_null(e.reason));
        if (!ok || !array || !cJSON_AddItemToArray(array, o)) {
            cJSON_Delete(o);
            cJSON_Delete(array);
            return nullptr;
        }
    }
    return array;
}

/* Lookup of one service: 1 active, 0 inactive, -NV_ENOENT absent; false on any other failure. */
bool lookup(nv_telemetry *registry, const char *name, int *state)
{
    *state = nv_telemetry_service_lookup(registry, name, nullptr, 0);
    return *state == 1 || *state == 0 || *state == -NV_ENOENT;
}

/* The reason the first unusable service of names gives, or null when all are active. */
bool services_reason(nv_telemetry *registry, const char *const *names, size_t count, bool control_admitted,
                     const char **reason)
{
    *reason = nullptr;
    for (size_t i = 0; i < count; ++i) {
        int state;
        if (!lookup(registry, names[i], &state)) return false;
        if (state == -NV_ENOENT) {
            *reason = "not_provided";
            return true;
        }
        if (state == 0) {
            *reason = control_admitted ? "owner_inactive" : "control_unavailable";
            return true;
        }
    }
    return true;
}

cJSON *feature(const char *reason)
{
    cJSON *o = cJSON_CreateObject();
    if (o && cJSON_AddBoolToObject(o, "available", reason == nullptr) && add(o, "reason", text_or_null(reason))) return o;
    cJSON_Delete(o);
    return nullptr;
}

} // namespace

cJSON *nv_api_capabilities_assemble(const nv_api_route_binding *binding, void *scratch)
{
    auto *registry = static_cast<nv_telemetry *>(binding->telemetry);
    const char *instance = nv_api_engine_instance();
    if (!registry || !instance) return nullptr;
    bool backend_valid = binding->backend_id_state == 1 && strnlen(binding->backend_id, 37) == 36;
    cJSON *answer = cJSON_CreateObject();
    bool ok = answer && cJSON_AddNumberToObject(answer, "api_version", 1) &&
              add(answer, "required_features", cJSON_CreateArray()) &&
              add(answer, "backend_id", text_or_null(backend_valid ? binding->backend_id : nullptr)) &&
              add(answer, "backend_id_unavailable",
                  text_or_null(backend_valid ? nullptr : backend_id_unavailable(binding->backend_id_state))) &&
              cJSON_AddStringToObject(answer, "engine_instance", instance);
    char *area = static_cast<char *>(scratch);
    ok = ok && add(answer, "build", build_info(registry, area));
    bool control_admitted = false;
    ok = ok && add(answer, "operations",
                   operations(registry, reinterpret_cast<nv_telemetry_operation *>(area + kVersionBytes), &control_admitted));

    const char *reason = nullptr;
    static const char *const kCatalogue[] = {"signatures.catalogue.page"};
    ok = ok && services_reason(registry, kCatalogue, 1, control_admitted, &reason);
    if (ok && !reason && !backend_valid) reason = "backend_id_unavailable";
    ok = ok && add(answer, "catalogue", feature(reason));
    static const char *const kPolicy[] = {"signatures.policy.status", "signatures.policy.publish",
                                          "signatures.policy.rollback", "signatures.policy.transaction"};
    ok = ok && services_reason(registry, kPolicy, 4, control_admitted, &reason) &&
         add(answer, "policy_publication", feature(reason));
    static const char *const kMap[] = {"signatures.map.put"};
    ok = ok && services_reason(registry, kMap, 1, control_admitted, &reason) && add(answer, "map_upload", feature(reason));

    ok = ok && add(answer, "live", nv_api_capabilities_provider_section(NV_API_PROVIDER_LIVE)) &&
         add(answer, "history", nv_api_capabilities_provider_section(NV_API_PROVIDER_HISTORY)) &&
         add(answer, "situations", nv_api_capabilities_provider_section(NV_API_PROVIDER_SITUATIONS));
    if (!ok) {
        cJSON_Delete(answer);
        return nullptr;
    }
    return answer;
}
