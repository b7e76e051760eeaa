/*
 * Live reloads. Each one runs as a configuration transaction of the plug-in runtime, so no
 * plug-in callback or reader scope overlaps the replacement; the plug-ins' part is prepared
 * and applied first, and only then are the engine and running configurations installed, so a
 * refusal leaves everything as it was.
 */
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/reload_projection.h"
#include "nv/nv_config.h"
#include "nv/nv_engine_control.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_running_config.h"

namespace {

using owned_json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

void set_text(char *text, size_t capacity, const char *word) {
    if (text != nullptr && capacity != 0) std::snprintf(text, capacity, "%s", word);
}

/* A preview and a reload candidate that are freed however the reload ends (on the heap: a
 * running configuration is a quarter megabyte). */
struct reload_parts {
    nv_running_config preview{};
    bool preview_built = false;
    nv_config candidate{};
    bool candidate_built = false;
    ~reload_parts() {
        if (preview_built) nv_running_config_release(&preview);
        if (candidate_built) nv_config_cleanup_direction(&candidate);
    }
};

/* The plug-ins' transaction, then what runs: 0, or -1 (kind 2) with nothing changed. */
int commit_transaction(nv_running_config *preview, nv_config *candidate, bool subnets_changed, const char *id,
                       int *kind, char *text, size_t capacity) {
    nv_plugin_config_plan plan{};
    char error[NV_RELOAD_MESSAGE_BYTES] = "";
    if (nv_plugin_prepare_config_transaction(preview, id, subnets_changed ? 1 : 0, &plan, error, sizeof error) != 0 ||
        nv_plugin_apply_config_transaction(&plan, preview, error, sizeof error) != 0) {
        if (kind != nullptr) *kind = NV_RELOAD_ERROR_TRANSACTION;
        set_text(text, capacity, error[0] != '\0' ? error : NV_RELOAD_INVALID_PLUGIN_CONFIG);
        return -1;
    }
    if (candidate != nullptr) nv_config_commit_reload_preview(candidate);
    /* Past a successful apply nothing may fail: the plug-ins already run the new state. */
    if (nv_running_config_commit_preview(preview) != 0) std::abort();
    nv_plugin_commit_config_transaction(&plan, &g_running_config);
    if ((subnets_changed || plan.enable_changed != 0) && nv_plugin_runtime_refresh_dispatch() != 0) std::abort();
    return 0;
}

/* Whether the two documents' live-reload projections agree once the keys only a start reads
 * are set aside: 1 yes, 0 no, -1 when one has no projection. */
int projections_agree(const cJSON *running, const cJSON *next) {
    owned_json a(engine_reload_projection(running), cJSON_Delete);
    owned_json b(engine_reload_projection(next), cJSON_Delete);
    if (a == nullptr || b == nullptr) return -1;
    nv_config_strip_startup_latched(a.get());
    nv_config_strip_startup_latched(b.get());
    return cJSON_Compare(a.get(), b.get(), 1) ? 1 : 0;
}

const cJSON *local_subnets(const cJSON *document) {
    const cJSON *direction = cJSON_GetObjectItemCaseSensitive(document, "direction");
    return cJSON_GetObjectItemCaseSensitive(direction, "local_subnets");
}

int reload_from_disk(char *text, size_t capacity) {
    char version[NV_CONFIG_VERSION_LEN] = "";
    const char *path = g_running_config.source_path;
    owned_json next(path[0] != '\0' ? nv_config_load_json_versioned(path, version) : nullptr, cJSON_Delete);
    const cJSON *running = nv_running_config_engine_json();
    auto parts_owner = std::make_unique<reload_parts>();
    reload_parts &parts = *parts_owner;
    if (next == nullptr || running == nullptr) {
        set_text(text, capacity, NV_RELOAD_INVALID_PLUGIN_CONFIG);
        return -1;
    }
    if (nv_config_build_reload_preview(next.get(), path, &parts.candidate) != 0) {
        set_text(text, capacity, NV_RELOAD_INVALID_PLUGIN_CONFIG);
        return -1;
    }
    parts.candidate_built = true;
    const int agree = projections_agree(running, next.get());
    if (agree != 1) {
        set_text(text, capacity, agree == 0 ? NV_RELOAD_RESTART_REQUIRED : NV_RELOAD_INVALID_PLUGIN_CONFIG);
        return -1;
    }
    const cJSON *old_subnets = local_subnets(running), *new_subnets = local_subnets(next.get());
    if (!cJSON_IsArray(old_subnets) || !cJSON_IsArray(new_subnets) ||
        nv_config_keep_startup_latched_json(next.get(), running) != 0) {
        set_text(text, capacity, NV_RELOAD_INVALID_PLUGIN_CONFIG);
        return -1;
    }
    const bool subnets_changed = !cJSON_Compare(old_subnets, new_subnets, 1);
    if (nv_running_config_build_preview(&parts.preview, next.get(), path) != 0) {
        set_text(text, capacity, NV_RELOAD_INVALID_PLUGIN_CONFIG);
        return -1;
    }
    parts.preview_built = true;
    if (commit_transaction(&parts.preview, &parts.candidate, subnets_changed, nullptr, nullptr, text, capacity) != 0)
        return -1;
    parts.candidate_built = false; /* the running configuration owns its lists now */
    nv_config_set_running_version(version);
    return 0;
}

int reload_running_config(int *kind, char *text, size_t capacity) {
    auto parts_owner = std::make_unique<reload_parts>();
    reload_parts &parts = *parts_owner;
    if (nv_running_config_build_preview(&parts.preview, nv_running_config_engine_json(), g_running_config.source_path) !=
        0) {
        if (kind != nullptr) *kind = NV_RELOAD_ERROR_BUILD;
        set_text(text, capacity, NV_RELOAD_INVALID_PLUGIN_CONFIG);
        return -1;
    }
    parts.preview_built = true;
    return commit_transaction(&parts.preview, nullptr, false, nullptr, kind, text, capacity);
}

/* Clears the outputs and brackets call in one configuration transaction. */
template <typename Call> int in_transaction(int *kind, char *text, size_t capacity, Call call) {
    if (kind != nullptr) *kind = NV_RELOAD_ERROR_NONE;
    if (text != nullptr && capacity != 0) text[0] = '\0';
    nv_plugin_runtime_config_transaction_begin();
    const int result = call();
    nv_plugin_runtime_config_transaction_end();
    return result;
}

} /* namespace */

int nv_runtime_reload_from_disk(nv_telemetry *telemetry, char *text, size_t capacity) {
    (void)telemetry;
    return in_transaction(nullptr, text, capacity, [&] { return reload_from_disk(text, capacity); });
}

int nv_runtime_reload_running_config_with_error_kind(nv_telemetry *telemetry, int *kind, char *text, size_t capacity) {
    (void)telemetry;
    return in_transaction(kind, text, capacity, [&] { return reload_running_config(kind, text, capacity); });
}

int nv_runtime_refresh_running_config_with_error_kind(int *kind, char *text, size_t capacity) {
    return nv_runtime_reload_running_config_with_error_kind(nullptr, kind, text, capacity);
}

int nv_runtime_reload_running_config(nv_telemetry *telemetry, char *text, size_t capacity) {
    return nv_runtime_reload_running_config_with_error_kind(telemetry, nullptr, text, capacity);
}

int nv_runtime_reload_named_plugin_config_with_error_kind(const char *id, nv_telemetry *telemetry, int *kind,
                                                          char *text, size_t capacity) {
    (void)telemetry;
    if (kind != nullptr) *kind = NV_RELOAD_ERROR_NONE;
    if (text != nullptr && capacity != 0) text[0] = '\0';
    if (id == nullptr || id[0] == '\0') {
        if (kind != nullptr) *kind = NV_RELOAD_ERROR_BUILD;
        set_text(text, capacity, NV_RELOAD_INVALID_PLUGIN_CONFIG);
        return -1;
    }
    return in_transaction(kind, text, capacity, [&] {
        auto parts_owner = std::make_unique<reload_parts>();
    reload_parts &parts = *parts_owner;
        if (nv_running_config_build_named_preview(&parts.preview, id) != 0) {
            if (kind != nullptr) *kind = NV_RELOAD_ERROR_BUILD;
            set_text(text, capacity, NV_RELOAD_INVALID_PLUGIN_CONFIG);
            return -1;
        }
        parts.preview_built = true;
        if (commit_transaction(&parts.preview, nullptr, false, id, kind, text, capacity) != 0) {
            nv_plugin_runtime_record_last_error(id, text);
            return -1;
        }
        return 0;
    });
}
