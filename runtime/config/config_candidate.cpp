#include "base/log_line.h"
#include "config/config_build.h"
#include "config/config_keys.h"
#include "config/plugin_folders.h"

namespace {

struct RetiredKey {
    const char *section;
    const char *key;
    const char *replacement;
};

constexpr RetiredKey kRetiredKeys[] = {
    {"engine", "prometheus_port", "metrics are served by GET /v1/metrics"},
    {"telemetry", "socket", "commands are served by POST /v1/operations"},
};

void warn_retired_keys(const cJSON *document, const char *config_path) {
    for (const RetiredKey &retired : kRetiredKeys) {
        const cJSON *section = cJSON_GetObjectItemCaseSensitive(document, retired.section);
        if (!cJSON_IsObject(section) || cJSON_GetObjectItemCaseSensitive(section, retired.key) == nullptr) continue;
        NV_LOG_WARNING("engine", "%s: %s.%s is retired and ignored; %s", config_path, retired.section, retired.key,
                       retired.replacement);
    }
}

int fail(nv_config *candidate) {
    free_local_subnets(&candidate->direction);
    return -1;
}

} /* namespace */

int build_config_candidate(const cJSON *document, const char *config_path, bool check_mode, nv_config *candidate) {
    if (candidate == nullptr) return -1;
    const char *path = config_path != nullptr ? config_path : "";
    warn_retired_keys(document, path);
    if (parse_config_json(document, candidate) != 0) {
        NV_LOG_ERR("engine", "Failed to parse config");
        return fail(candidate);
    }
    if (!copy_whole(candidate->config_path, path, sizeof candidate->config_path)) {
        config_key_error("", "config path is longer than %zu bytes: %s", sizeof candidate->config_path - 1, path);
        return fail(candidate);
    }
    if (resolve_config_history_dir(candidate, document, path) != 0) return fail(candidate);
    if (nv_config_resolve_plugin_folders(candidate, path, check_mode) != 0) return fail(candidate);
    candidate->loaded = true;
    return 0;
}
