#include "flowlog/backends/nats_config.h"

#include <cJSON.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nv/nv_flowlog_backend.h"

namespace {

constexpr char kIdentifierProblem[] = "required 1..63 byte identifier using letters, digits, '.', '_' or '-'";

struct config_error {
    char *buf;
    size_t size;

    int operator()(const char *key, const char *what) const {
        if (buf != nullptr && size > 0) std::snprintf(buf, size, "%s: %s", key, what);
        return NV_BACKEND_ECONFIG;
    }
};

/* A string member of 1 to max_bytes - 1 bytes copied into out; absent keeps the default. */
bool copy_config_string(const cJSON *object, const char *key, size_t max_bytes, std::string *out) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (item == nullptr) return true;
    if (!cJSON_IsString(item) || item->valuestring == nullptr) return false;
    const size_t length = std::strlen(item->valuestring);
    if (length == 0 || length >= max_bytes) return false;
    out->assign(item->valuestring, length);
    return true;
}

bool read_timeout(const cJSON *object, const char *key, uint32_t *out) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (item == nullptr) return true;
    if (!cJSON_IsNumber(item)) return false;
    const double v = item->valuedouble;
    if (!std::isfinite(v) || std::trunc(v) != v || v < 1 || v > 60000) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool valid_identifier(const std::string &id) {
    if (id.empty() || id.size() > 63) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    return true;
}

int parse_auth_config(const cJSON *auth, nats_settings *out, const config_error &fail) {
    if (auth == nullptr) return 0;
    if (!cJSON_IsObject(auth)) return fail("auth", "must be an object");
    const bool has_token = cJSON_GetObjectItemCaseSensitive(auth, "token_env") != nullptr;
    const bool has_user = cJSON_GetObjectItemCaseSensitive(auth, "user_env") != nullptr;
    const bool has_password = cJSON_GetObjectItemCaseSensitive(auth, "password_env") != nullptr;
    if (has_token) {
        if (has_user) return fail("auth.user_env", "cannot be combined with token_env");
        if (has_password) return fail("auth.password_env", "cannot be combined with token_env");
        if (!copy_config_string(auth, "token_env", 128, &out->token_env))
            return fail("auth.token_env", "must be a non-empty string under 128 bytes");
        return 0;
    }
    if (!has_user || !copy_config_string(auth, "user_env", 128, &out->user_env))
        return fail("auth.user_env", "required non-empty string under 128 bytes");
    if (!has_password || !copy_config_string(auth, "password_env", 128, &out->password_env))
        return fail("auth.password_env", "required non-empty string under 128 bytes");
    return 0;
}

int parse_tls_config(const cJSON *tls, nats_settings *out, const config_error &fail) {
    if (tls == nullptr) return 0;
    if (!cJSON_IsObject(tls)) return fail("tls", "must be an object");
    const cJSON *enabled = cJSON_GetObjectItemCaseSensitive(tls, "enabled");
    if (!cJSON_IsBool(enabled)) return fail("tls.enabled", "required boolean");
    if (!cJSON_IsTrue(enabled)) return 0;
    out->tls = true;
    struct {
        const char *key;
        const char *path;
        std::string *value;
    } files[] = {
        {"ca_file", "tls.ca_file", &out->ca_file},
        {"cert_file", "tls.cert_file", &out->cert_file},
        {"key_file", "tls.key_file", &out->key_file},
    };
    for (const auto &file : files)
        if (!copy_config_string(tls, file.key, 512, file.value))
            return fail(file.path, "must be a non-empty string under 512 bytes");
    if (!copy_config_string(tls, "server_name", 256, &out->server_name))
        return fail("tls.server_name", "must be a non-empty string under 256 bytes");
    if (!out->cert_file.empty() && out->key_file.empty())
        return fail("tls.key_file", "cert_file and key_file must be set together");
    if (out->cert_file.empty() && !out->key_file.empty())
        return fail("tls.cert_file", "cert_file and key_file must be set together");
    for (const auto &file : files)
        if (!file.value->empty() && access(file.value->c_str(), R_OK) != 0) return fail(file.path, "is not readable");
    return 0;
}

bool env_present(const std::string &name) {
    const char *value = std::getenv(name.c_str());
    return value != nullptr && value[0] != '\0';
}

int auth_environment_available(const nats_settings &s, const config_error &fail) {
    constexpr char kUnset[] = "named environment variable is unset or empty";
    if (!s.token_env.empty()) return env_present(s.token_env) ? 0 : fail("auth.token_env", kUnset);
    if (!s.user_env.empty() && !env_present(s.user_env)) return fail("auth.user_env", kUnset);
    if (!s.password_env.empty() && !env_present(s.password_env)) return fail("auth.password_env", kUnset);
    return 0;
}

/* A string of 1 to 15 bytes, or absent; the value itself is checked after the environment. */
bool short_string(const cJSON *item) {
    if (item == nullptr) return true;
    if (!cJSON_IsString(item) || item->valuestring == nullptr) return false;
    const size_t length = std::strlen(item->valuestring);
    return length >= 1 && length <= 15;
}

} /* namespace */

int nats_parse_config(const cJSON *config, nats_settings *out, char *errbuf, size_t errsize) {
    *out = nats_settings{};
    const config_error fail{errbuf, errsize};
    if (!cJSON_IsObject(config)) return fail("config", "must be an object");
    if (!copy_config_string(config, "url", 512, &out->url))
        return fail("url", "must be a non-empty string under 512 bytes");
    if (!copy_config_string(config, "subject", 256, &out->subject))
        return fail("subject", "must be a non-empty string under 256 bytes");
    const cJSON *source = cJSON_GetObjectItemCaseSensitive(config, "source_id");
    if (!cJSON_IsString(source) || source->valuestring == nullptr || !valid_identifier(source->valuestring))
        return fail("source_id", kIdentifierProblem);
    out->source_id = source->valuestring;
    const cJSON *mode = cJSON_GetObjectItemCaseSensitive(config, "mode");
    if (!short_string(mode)) return fail("mode", "must be 'core' or 'jetstream'");
    const cJSON *compression = cJSON_GetObjectItemCaseSensitive(config, "compression");
    if (!short_string(compression)) return fail("compression", "must be 'none' or 'lz4'");
    struct {
        const char *key;
        uint32_t *value;
    } timeouts[] = {
        {"connect_timeout_ms", &out->connect_timeout_ms},
        {"publish_timeout_ms", &out->publish_timeout_ms},
        {"reconnect_wait_ms", &out->reconnect_wait_ms},
    };
    for (const auto &timeout : timeouts)
        if (!read_timeout(config, timeout.key, timeout.value))
            return fail(timeout.key, "must be an integer from 1 to 60000");
    if (int rc = parse_auth_config(cJSON_GetObjectItemCaseSensitive(config, "auth"), out, fail); rc != 0) return rc;
    if (int rc = parse_tls_config(cJSON_GetObjectItemCaseSensitive(config, "tls"), out, fail); rc != 0) return rc;
    if (int rc = auth_environment_available(*out, fail); rc != 0) return rc;
    if (mode != nullptr) {
        if (std::strcmp(mode->valuestring, "jetstream") == 0)
            out->jetstream = true;
        else if (std::strcmp(mode->valuestring, "core") != 0)
            return fail("mode", "must be 'core' or 'jetstream'");
    }
    if (compression != nullptr) {
        if (std::strcmp(compression->valuestring, "lz4") == 0)
            out->lz4 = true;
        else if (std::strcmp(compression->valuestring, "none") != 0)
            return fail("compression", "must be 'none' or 'lz4'");
    }
    return 0;
}
