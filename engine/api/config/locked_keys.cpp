/* Keys that no configuration route may change. The crash handler's path is among them: the
 * engine starts that program as itself at every start, so letting a client choose it would
 * let any admitted peer run a program of its choice through a save and a restart. */
#include <cstring>

#include "api/config/config_store.h"

const char *const nv_config_locked_keys[] = {
    "api",
    "engine.backend_id",
    "engine.plugin_root",
    "engine.plugin_override_root",
    "engine.plugin_trust",
    "engine.config_history_dir",
    "crash_reporting.handler_path",
};
const size_t nv_config_locked_key_count = sizeof nv_config_locked_keys / sizeof nv_config_locked_keys[0];

namespace {

constexpr size_t kPartMax = 63;

/* The value at a dotted path, or null when a part is missing or its parent is not an object. */
const cJSON *follow(const cJSON *tree, const char *path) {
    const cJSON *node = tree;
    const char *part = path;
    for (;;) {
        const char *dot = strchr(part, '.');
        const size_t length = dot != nullptr ? static_cast<size_t>(dot - part) : strlen(part);
        if (length > kPartMax || !cJSON_IsObject(node)) return nullptr;
        char name[kPartMax + 1];
        memcpy(name, part, length);
        name[length] = '\0';
        node = cJSON_GetObjectItemCaseSensitive(node, name);
        if (node == nullptr) return nullptr;
        if (dot == nullptr) return node;
        part = dot + 1;
    }
}

} /* namespace */

int nv_config_locked_changes(const cJSON *old_tree, const cJSON *new_tree, cJSON *out_names) {
    for (size_t i = 0; i < nv_config_locked_key_count; ++i) {
        const cJSON *a = follow(old_tree, nv_config_locked_keys[i]);
        const cJSON *b = follow(new_tree, nv_config_locked_keys[i]);
        const bool changed = (a == nullptr) != (b == nullptr) || (a != nullptr && !cJSON_Compare(a, b, true));
        if (!changed) continue;
        cJSON *name = cJSON_CreateString(nv_config_locked_keys[i]);
        if (name == nullptr || !cJSON_AddItemToArray(out_names, name)) {
            cJSON_Delete(name);
            return -1;
        }
    }
    return 0;
}
