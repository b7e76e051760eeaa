#include "config/config_load.h"

#include <cstdlib>
#include <cstring>

#include "base/log_line.h"
#include "config/config_build.h"
#include "config/config_file.h"
#include "config/config_keys.h"
#include "config/install_places.h"
#include "config/jsonc_parser.h"
#include "config/startup_latched.h"
#include "nv/nv_config.h"
#include "nv/nv_subnet.h"

namespace {

/* Reads and parses one file, the path naming it in parser errors. When version is given it
 * receives the digest of the bytes as read, and is left empty whenever null is returned. */
cJSON *read_document(const char *path, char *version) {
    if (version != nullptr) version[0] = '\0';
    size_t length = 0;
    char *buffer = read_file(path, &length);
    if (buffer == nullptr) return nullptr;
    if (version != nullptr && nv_config_version_of(buffer, length, version) != 0) {
        config_key_error(nullptr, "Could not hash config file: %s", path);
        std::free(buffer);
        return nullptr;
    }
    cJSON *document = parse_jsonc_strict(buffer, length, path);
    std::free(buffer);
    if (document == nullptr && version != nullptr) version[0] = '\0';
    return document;
}

int load_file(const char *path, bool keep_startup) {
    cJSON *document = read_document(path, nullptr);
    if (document == nullptr) return -1;
    int rc = load_config_root(document, path, keep_startup, false);
    cJSON_Delete(document);
    return rc;
}

bool present(const cJSON *document, const char *path) { return document != nullptr && path != nullptr && path[0]; }

} /* namespace */

int load_config_root(const cJSON *document, const char *config_path, bool keep_startup, bool check_mode) {
    nv_config candidate;
    nv_config_set_defaults(&candidate);
    if (build_config_candidate(document, config_path, check_mode, &candidate) != 0) return -1;

    if (keep_startup)
        keep_startup_values(&candidate, &g_config, config_path);
    else
        warn_backend_id_state(&candidate, config_path);

    nv_config_cleanup_direction(&g_config);
    g_config = candidate;
    nv_subnet_publish_direction_config(&g_config.direction);
    NV_LOG_INFO("engine", "Config loaded successfully (version=%u)", g_config.version);
    return 0;
}

int nv_config_load(const char *path) {
    if (path == nullptr) path = nv_places::k_default_config_path;
    NV_LOG_INFO("engine", "Loading config from: %s", path);
    return load_file(path, false);
}

int nv_config_reload(void) {
    if (!g_config.loaded || g_config.config_path[0] == '\0') {
        config_key_error(nullptr, "No config loaded, cannot reload");
        return -1;
    }
    /* The install below rewrites g_config, path included. */
    char path[sizeof g_config.config_path];
    std::memcpy(path, g_config.config_path, sizeof path);
    path[sizeof path - 1] = '\0';
    NV_LOG_INFO("engine", "Reloading config...");
    return load_file(path, true);
}

int nv_config_load_from_json(const cJSON *document, const char *path) {
    if (!present(document, path)) return -1;
    NV_LOG_INFO("engine", "Loading config from: %s", path);
    return load_config_root(document, path, false, false);
}

int nv_config_load_check_json(const cJSON *document, const char *path) {
    if (!present(document, path)) return -1;
    return load_config_root(document, path, false, true);
}

int nv_config_check_json(const cJSON *document, const char *path) {
    if (!present(document, path)) return -1;
    if (!cJSON_IsObject(document)) {
        config_key_error(nullptr, "the configuration must be a JSON object");
        return -1;
    }
    nv_config candidate;
    nv_config_set_defaults(&candidate);
    int rc = build_config_candidate(document, path, true, &candidate);
    nv_config_cleanup_direction(&candidate);
    return rc == 0 ? 0 : -1;
}

cJSON *nv_config_load_json(const char *path) {
    return read_document(path != nullptr ? path : nv_places::k_default_config_path, nullptr);
}

cJSON *nv_config_load_json_versioned(const char *path, char version[NV_CONFIG_VERSION_LEN]) {
    if (version == nullptr) return nullptr;
    return read_document(path != nullptr ? path : nv_places::k_default_config_path, version);
}

const char *nv_config_running_version(void) { return g_running_version; }

void nv_config_set_running_version(const char *version) {
    if (version == nullptr) {
        g_running_version[0] = '\0';
        return;
    }
    size_t len = strnlen(version, NV_CONFIG_VERSION_LEN - 1);
    std::memcpy(g_running_version, version, len);
    g_running_version[len] = '\0';
}

const nv_config *nv_config_get(void) { return &g_config; }

uint32_t nv_config_backend_id_state(const nv_config *config) {
    if (config == nullptr) return NV_BACKEND_ID_ABSENT;
    switch (config->backend_id_state) {
    case NV_BACKEND_ID_ABSENT:
    case NV_BACKEND_ID_PLACEHOLDER:
    case NV_BACKEND_ID_NOT_CANONICAL:
    case NV_BACKEND_ID_NOT_STRING: return config->backend_id_state;
    case NV_BACKEND_ID_VALID: {
        /* The stored text is checked again: a configuration is plain memory anyone may write. */
        char text[sizeof config->backend_id + 1];
        std::memcpy(text, config->backend_id, sizeof config->backend_id);
        text[sizeof config->backend_id] = '\0';
        return backend_id_is_canonical(text) ? NV_BACKEND_ID_VALID : NV_BACKEND_ID_NOT_CANONICAL;
    }
    default: return NV_BACKEND_ID_NOT_CANONICAL;
    }
}

int nv_config_backend_id(const nv_config *config, char out[37]) {
    if (out == nullptr) return 0;
    std::memset(out, 0, 37);
    if (nv_config_backend_id_state(config) != NV_BACKEND_ID_VALID) return 0;
    std::memcpy(out, config->backend_id, 36);
    return 1;
}
