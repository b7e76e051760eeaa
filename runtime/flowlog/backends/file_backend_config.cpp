#include "flowlog/backends/file_backend_config.h"

#include <cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "nv/nv_flowlog_backend.h"

namespace {

int problem(char *errbuf, size_t errsize, const char *key, const char *what) {
    if (errbuf != nullptr && errsize > 0) std::snprintf(errbuf, errsize, "%s: %s", key, what);
    return NV_BACKEND_ECONFIG;
}

/* An integral number from 0 to UINT32_MAX; init also takes a fractional one, truncated. */
bool read_uint32(const cJSON *item, bool strict, uint32_t *out) {
    if (!cJSON_IsNumber(item)) return false;
    double v = item->valuedouble;
    if (!std::isfinite(v)) return false;
    if (strict && std::trunc(v) != v) return false;
    v = std::trunc(v);
    if (v < 0 || v > 4294967295.0) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

} /* namespace */

int file_backend_parse(const cJSON *config, const char *flag_key, bool flag_default, bool strict,
                       file_backend_config *out, char *errbuf, size_t errsize) {
    *out = file_backend_config{};
    out->flag = flag_default;
    if (!cJSON_IsObject(config)) return problem(errbuf, errsize, "config", "must be an object");
    const cJSON *path = cJSON_GetObjectItemCaseSensitive(config, "path");
    if (!cJSON_IsString(path) || path->valuestring == nullptr)
        return problem(errbuf, errsize, "path", "required string");
    size_t path_length = std::strlen(path->valuestring);
    if (strict && (path_length < 1 || path_length > NV_BACKEND_PATH_MAX))
        return problem(errbuf, errsize, "path", "must be 1..255 bytes");
    out->path.assign(path->valuestring, path_length);

    struct {
        const char *key;
        uint32_t *value;
    } numbers[] = {
        {"rotate_size_mb", &out->rotate_size_mb},
        {"rotate_count", &out->rotate_count},
        {"flush_interval", &out->flush_interval},
    };
    for (const auto &number : numbers) {
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(config, number.key);
        if (item == nullptr) continue;
        if (!read_uint32(item, strict, number.value) && strict)
            return problem(errbuf, errsize, number.key, "must be a uint32");
    }
    const cJSON *flag = cJSON_GetObjectItemCaseSensitive(config, flag_key);
    if (flag != nullptr) {
        if (cJSON_IsBool(flag))
            out->flag = cJSON_IsTrue(flag);
        else if (strict)
            return problem(errbuf, errsize, flag_key, "must be boolean");
    }
    return 0;
}
