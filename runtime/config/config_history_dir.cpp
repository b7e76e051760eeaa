#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_build.h"
#include "config/config_keys.h"

int resolve_config_history_dir(nv_config *candidate, const cJSON *document, const char *config_path) {
    if (candidate == nullptr) return -1;
    const char *path = config_path != nullptr ? config_path : "";
    /* Read from the document rather than the candidate so resolving twice gives the same folder. */
    const char *folder = "config-history";
    const cJSON *engine = cJSON_GetObjectItemCaseSensitive(document, "engine");
    const cJSON *item =
        cJSON_IsObject(engine) ? cJSON_GetObjectItemCaseSensitive(engine, "config_history_dir") : nullptr;
    if (cJSON_IsString(item) && item->valuestring != nullptr && item->valuestring[0] != '\0')
        folder = item->valuestring;

    std::string resolved = folder;
    const char *last_slash = std::strrchr(path, '/');
    if (folder[0] != '/' && last_slash != nullptr)
        resolved = std::string(path, static_cast<size_t>(last_slash - path)) + "/" + folder;
    if (!copy_whole(candidate->config_history_dir, resolved.c_str(), sizeof candidate->config_history_dir)) {
        config_key_error("engine.config_history_dir",
                         "engine.config_history_dir resolved against %s is longer than %zu bytes", path,
                         sizeof candidate->config_history_dir - 1);
        return -1;
    }
    return 0;
}
