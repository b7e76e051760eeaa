/* Accepting a candidate configuration text: it must parse as an object, keep every locked key
 * of its baseline and pass the engine's own check. Diagnostics become the errors[] answer. */
#include <cstring>

#include "api/config/config_job.h"
#include "nv/nv_config.h"
#include "nv/nv_config_diag.h"
#include "nv/nv_running_config.h"

namespace nvconf {

namespace {

constexpr char kNotAnObject[] = "the configuration must be a JSON object";
constexpr char kNoDiagnostic[] = "the configuration is invalid; see the nv-dpi log";

void fail_invalid(Job *job, const nv_config_diagnostics &diag) {
    cJSON *details = cJSON_CreateObject();
    cJSON *errors = details != nullptr ? cJSON_AddArrayToObject(details, "errors") : nullptr;
    std::string first = diag.count > 0 ? diag.entries[0].message : kNoDiagnostic;
    const uint32_t count = diag.count > 0 ? diag.count : 1;
    for (uint32_t i = 0; errors != nullptr && i < count; ++i) {
        cJSON *error = cJSON_CreateObject();
        if (error == nullptr || !cJSON_AddItemToArray(errors, error)) {
            cJSON_Delete(error);
            break;
        }
        const nv_config_diag_entry *entry = diag.count > 0 ? &diag.entries[i] : nullptr;
        if (entry != nullptr && entry->path[0] != '\0') cJSON_AddStringToObject(error, "key", entry->path);
        else cJSON_AddNullToObject(error, "key");
        if (entry != nullptr && entry->line != 0) cJSON_AddNumberToObject(error, "line", entry->line);
        else cJSON_AddNullToObject(error, "line");
        cJSON_AddStringToObject(error, "message", entry != nullptr ? entry->message : kNoDiagnostic);
    }
    job->fail("invalid_config", first, details);
}

/* The file on disk serves as the baseline when it is an object that either keeps the running
 * configuration's locked keys or is itself a valid configuration; otherwise the running one. */
cJSON *file_baseline(const nv_config_file *current, const cJSON *running, const char *path) {
    if (current == nullptr) return nullptr;
    cJSON *tree = nv_config_parse_jsonc(current->text, current->length);
    if (!cJSON_IsObject(tree)) {
        cJSON_Delete(tree);
        return nullptr;
    }
    cJSON *changed = cJSON_CreateArray();
    const bool agrees = changed != nullptr && nv_config_locked_changes(running, tree, changed) == 0 &&
                        cJSON_GetArraySize(changed) == 0;
    cJSON_Delete(changed);
    if (agrees || nv_api_engine_config_check(tree, path, 0, nullptr) == 0) return tree;
    cJSON_Delete(tree);
    return nullptr;
}

} /* namespace */

cJSON *accept_candidate(Job *job, const nv_config_file *current) {
    const char *path = nv_config_get()->config_path;
    const cJSON *running = nv_running_config_engine_json();
    cJSON *from_file = file_baseline(current, running, path);
    const cJSON *baseline = from_file != nullptr ? from_file : running;

    nv_config_diagnostics diag;
    nv_config_diag_capture(&diag);
    cJSON *tree = nv_config_parse_jsonc(job->text, job->length);
    cJSON *changed = nullptr;
    bool valid = false;
    if (tree == nullptr) {
        fail_invalid(job, diag);
    } else if (!cJSON_IsObject(tree)) {
        nv_config_diag_add(nullptr, 0, kNotAnObject);
        fail_invalid(job, diag);
    } else if ((changed = cJSON_CreateArray()) == nullptr || nv_config_locked_changes(baseline, tree, changed) != 0) {
        job->fail("internal_error", "out of memory");
    } else if (cJSON_GetArraySize(changed) > 0) {
        cJSON *details = cJSON_CreateObject();
        const std::string first = changed->child->valuestring;
        if (details != nullptr) {
            cJSON_AddItemToObject(details, "keys", changed);
            changed = nullptr;
        }
        job->fail("locked_key_changed", "the API never changes " + first, details);
    } else if (nv_api_engine_config_check(tree, path, 0, nullptr) != 0) {
        fail_invalid(job, diag);
    } else {
        valid = true;
    }
    nv_config_diag_capture(nullptr);
    cJSON_Delete(changed);
    cJSON_Delete(from_file);
    if (valid) return tree;
    cJSON_Delete(tree);
    return nullptr;
}

} /* namespace nvconf */
