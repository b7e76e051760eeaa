#include <cstring>

#include "base/log_line.h"
#include "config/config_build.h"
#include "config/config_sections.h"

namespace {
constexpr const char *kInstallerPlaceholder = "@NORVANE_BACKEND_ID@";
}

bool backend_id_is_canonical(const char *text) {
    if (text == nullptr || std::strlen(text) != 36) return false;
    for (size_t i = 0; i < 36; i++) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return std::strcmp(text, "00000000-0000-0000-0000-000000000000") != 0 &&
           std::strcmp(text, "ffffffff-ffff-ffff-ffff-ffffffffffff") != 0;
}

void read_backend_id(const cJSON *engine, nv_config *candidate) {
    candidate->backend_id[0] = '\0';
    const cJSON *item = cJSON_IsObject(engine) ? cJSON_GetObjectItemCaseSensitive(engine, "backend_id") : nullptr;
    if (item == nullptr) {
        candidate->backend_id_state = NV_BACKEND_ID_ABSENT;
    } else if (!cJSON_IsString(item) || item->valuestring == nullptr) {
        candidate->backend_id_state = NV_BACKEND_ID_NOT_STRING;
    } else if (std::strcmp(item->valuestring, kInstallerPlaceholder) == 0) {
        candidate->backend_id_state = NV_BACKEND_ID_PLACEHOLDER;
    } else if (backend_id_is_canonical(item->valuestring)) {
        candidate->backend_id_state = NV_BACKEND_ID_VALID;
        std::memcpy(candidate->backend_id, item->valuestring, 37);
    } else {
        candidate->backend_id_state = NV_BACKEND_ID_NOT_CANONICAL;
    }
}

void warn_backend_id_state(const nv_config *config, const char *config_path) {
    if (config == nullptr) return;
    const char *path = config_path != nullptr ? config_path : "";
    switch (config->backend_id_state) {
    case NV_BACKEND_ID_PLACEHOLDER:
        NV_LOG_WARNING("engine",
                       "engine.backend_id in %s is the unsubstituted installer token %s; backend identity "
                       "unavailable",
                       path, kInstallerPlaceholder);
        break;
    case NV_BACKEND_ID_NOT_CANONICAL:
        NV_LOG_WARNING("engine",
                       "engine.backend_id in %s is not a canonical lowercase UUID (8-4-4-4-12 hex digits, not "
                       "nil or all-f); backend identity unavailable",
                       path);
        break;
    case NV_BACKEND_ID_NOT_STRING:
        NV_LOG_WARNING("engine", "engine.backend_id in %s is not a string; backend identity unavailable", path);
        break;
    default: break;
    }
}
