#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <cjson/cJSON.h>

#include "base/log_line.h"
#include "base/no_throw.h"
#include "config/config_build.h"
#include "config/config_keys.h"
#include "config/reload_projection.h"
#include "config/startup_latched.h"
#include "nv/nv_config.h"
#include "nv/nv_subnet.h"

namespace {

constexpr size_t k_config_path_max = 255;
constexpr size_t k_key_path_max = 1023;

/* The object a startup-latched row lives in: the document itself for a whole section,
 * else its section object when that is one. */
cJSON *row_owner(cJSON *document, const startup_latched_key &row) {
    if (row.member == nullptr) return document;
    cJSON *section = cJSON_GetObjectItemCaseSensitive(document, row.section);
    return cJSON_IsObject(section) ? section : nullptr;
}

const char *row_name(const startup_latched_key &row) { return row.member != nullptr ? row.member : row.section; }

/* Walks two documents together and collects the dotted path of every changed key. */
class ChangedKeys {
public:
    bool collect(const cJSON *old_value, const cJSON *new_value, const std::string &path) {
        if (path.size() > k_key_path_max) return false;
        if (cJSON_IsObject(old_value) && cJSON_IsObject(new_value)) {
            for (const cJSON *member = old_value->child; member != nullptr; member = member->next) {
                const cJSON *other = cJSON_GetObjectItemCaseSensitive(new_value, member->string);
                if (!collect(member, other, child_path(path, member->string))) return false;
            }
            for (const cJSON *member = new_value->child; member != nullptr; member = member->next) {
                if (cJSON_GetObjectItemCaseSensitive(old_value, member->string) != nullptr) continue;
                std::string added = child_path(path, member->string);
                if (added.size() > k_key_path_max) return false;
                keys.push_back(std::move(added));
            }
            return true;
        }
        if (old_value != nullptr && new_value != nullptr && cJSON_Compare(old_value, new_value, true)) return true;
        keys.push_back(path);
        return true;
    }

    std::vector<std::string> keys;

private:
    static std::string child_path(const std::string &parent, const char *name) {
        const char *n = name != nullptr ? name : "";
        return parent.empty() ? std::string(n) : parent + "." + n;
    }
};

} /* namespace */

/* A copy without what a live reload applies: direction.local_subnets and api. Null when the
 * copy fails or direction is present but not an object. */
cJSON *engine_reload_projection(const cJSON *document) {
    cJSON *copy = cJSON_Duplicate(document, true);
    if (copy == nullptr || !cJSON_IsObject(copy)) return copy;
    cJSON *direction = cJSON_GetObjectItemCaseSensitive(copy, "direction");
    if (direction != nullptr) {
        if (!cJSON_IsObject(direction)) {
            cJSON_Delete(copy);
            return nullptr;
        }
        cJSON_DeleteItemFromObjectCaseSensitive(direction, "local_subnets");
    }
    cJSON_DeleteItemFromObjectCaseSensitive(copy, "api");
    return copy;
}

int nv_config_build_reload_preview(const cJSON *document, const char *path, nv_config *preview) {
    if (document == nullptr || path == nullptr || path[0] == '\0' || preview == nullptr || !g_config.loaded) return -1;

    nv_config candidate;
    nv_config_set_defaults(&candidate);
    if (parse_config_json(document, &candidate) != 0) {
        nv_config_cleanup_direction(&candidate);
        return -1;
    }
    /* Plug-in folders and their trust mode change only with a restart. */
    std::memcpy(candidate.plugin_root, g_config.plugin_root, sizeof candidate.plugin_root);
    std::memcpy(candidate.plugin_override_root, g_config.plugin_override_root, sizeof candidate.plugin_override_root);
    candidate.plugin_trust_strict = g_config.plugin_trust_strict;

    if (resolve_config_history_dir(&candidate, document, path) != 0) {
        nv_config_cleanup_direction(&candidate);
        return -1;
    }
    keep_startup_values(&candidate, &g_config, path);

    size_t path_len = std::strlen(path);
    if (path_len > k_config_path_max) {
        config_key_error(nullptr, "config path is longer than %zu bytes: %s", k_config_path_max, path);
        nv_config_cleanup_direction(&candidate);
        return -1;
    }
    std::memcpy(candidate.config_path, path, path_len + 1);
    candidate.loaded = true;
    *preview = candidate;
    return 0;
}

void nv_config_commit_reload_preview(nv_config *preview) {
    if (preview == nullptr || !preview->loaded) {
        NV_LOG_ERR("engine", "nv_config_commit_reload_preview: %s",
                   preview == nullptr ? "null preview" : "preview not loaded");
        std::abort();
    }
    nv_config previous = g_config;
    g_config = *preview;
    /* The running configuration owns the lists now; freeing the preview later frees nothing. */
    std::memset(preview, 0, sizeof *preview);
    nv_config_cleanup_direction(&previous);
    nv_subnet_publish_direction_config(&g_config.direction);
}

void nv_config_strip_startup_latched(cJSON *document) {
    if (!cJSON_IsObject(document)) return;
    for (const startup_latched_key &row : k_startup_latched_keys) {
        cJSON *owner = row_owner(document, row);
        if (owner != nullptr) cJSON_DeleteItemFromObjectCaseSensitive(owner, row_name(row));
    }
}

int nv_config_keep_startup_latched_json(cJSON *new_document, const cJSON *running_document) {
    if (!cJSON_IsObject(new_document) || !cJSON_IsObject(running_document)) return -1;
    for (const startup_latched_key &row : k_startup_latched_keys) {
        const cJSON *running_value = row_owner(const_cast<cJSON *>(running_document), row);
        if (running_value != nullptr) running_value = cJSON_GetObjectItemCaseSensitive(running_value, row_name(row));

        cJSON *target = new_document;
        if (row.member != nullptr) {
            target = cJSON_GetObjectItemCaseSensitive(new_document, row.section);
            if (target == nullptr) {
                if (running_value == nullptr) continue;
                target = cJSON_AddObjectToObject(new_document, row.section);
                if (target == nullptr) return -1;
            } else if (!cJSON_IsObject(target)) {
                continue;
            }
        }

        const char *name = row_name(row);
        if (running_value == nullptr) {
            cJSON_DeleteItemFromObjectCaseSensitive(target, name);
            continue;
        }
        cJSON *copy = cJSON_Duplicate(running_value, true);
        if (copy == nullptr) return -1;
        bool stored = cJSON_GetObjectItemCaseSensitive(target, name) != nullptr
                          ? cJSON_ReplaceItemInObjectCaseSensitive(target, name, copy)
                          : cJSON_AddItemToObject(target, name, copy);
        if (!stored) {
            cJSON_Delete(copy);
            return -1;
        }
    }
    return 0;
}

int nv_config_reload_classify(const cJSON *old_document, const cJSON *new_document, cJSON *live_keys,
                              cJSON *restart_keys) {
    if (old_document == nullptr || new_document == nullptr || !cJSON_IsArray(live_keys) || !cJSON_IsArray(restart_keys))
        return -1;
    return call_without_throwing(-1, [&] {
        using owned_json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;
        owned_json old_projection(engine_reload_projection(old_document), cJSON_Delete);
        owned_json new_projection(engine_reload_projection(new_document), cJSON_Delete);
        if (old_projection == nullptr || new_projection == nullptr) return -1;
        ChangedKeys full, projected;
        if (!full.collect(old_document, new_document, std::string()) ||
            !projected.collect(old_projection.get(), new_projection.get(), std::string()))
            return -1;

        std::unordered_set<std::string> needs_restart(projected.keys.begin(), projected.keys.end());
        for (const std::string &key : full.keys) {
            cJSON *text = cJSON_CreateString(key.c_str());
            if (text == nullptr) return -1;
            if (!cJSON_AddItemToArray(needs_restart.count(key) != 0 ? restart_keys : live_keys, text)) {
                cJSON_Delete(text);
                return -1;
            }
        }
        return 0;
    });
}
