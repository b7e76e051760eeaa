#include "config/config_keys.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/log_line.h"
#include "nv/nv_config_diag.h"

void config_key_error(const char *path, const char *format, ...) {
    char message[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    NV_LOG_ERR("engine", "%s", message);
    nv_config_diag_errorf(path, "%s", message);
}

int parse_u32_range(const cJSON *object, const char *section, const char *key, uint32_t minimum, uint32_t maximum,
                    uint32_t *result) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (item == nullptr) return 0;
    char path[256];
    std::snprintf(path, sizeof path, "%s.%s", section, key);
    double value = cJSON_IsNumber(item) ? item->valuedouble : NAN;
    /* NaN fails every comparison, so non-numbers fall through to the error. */
    if (!(value >= minimum && value <= maximum && value == std::floor(value))) {
        config_key_error(path, "%s must be an integer in [%u, %u]", path, minimum, maximum);
        return -1;
    }
    *result = static_cast<uint32_t>(value);
    return 0;
}

int parse_required_bool(const cJSON *object, const char *section, bool *result) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, "enabled");
    if (!cJSON_IsBool(item)) {
        char path[256];
        std::snprintf(path, sizeof path, "%s.enabled", section);
        config_key_error(path, "%s: required boolean", path);
        return -1;
    }
    *result = cJSON_IsTrue(item);
    return 0;
}

void warn_unknown_keys(const cJSON *object, const char *section, std::span<const char *const> known) {
    if (!cJSON_IsObject(object)) return;
    for (const cJSON *member = object->child; member != nullptr; member = member->next) {
        const char *name = member->string != nullptr ? member->string : "";
        bool is_known = false;
        for (const char *k : known) {
            if (std::strcmp(k, name) == 0) {
                is_known = true;
                break;
            }
        }
        if (!is_known) NV_LOG_WARNING("engine", "%s.%s is not a known key and is ignored", section, name);
    }
}

int json_get_int(const cJSON *object, const char *key, int fallback) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!cJSON_IsNumber(item) || std::isnan(item->valuedouble)) return fallback;
    double value = item->valuedouble;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

bool copy_whole(char *destination, const char *text, size_t capacity) {
    if (destination == nullptr || text == nullptr) return false;
    size_t length = std::strlen(text);
    if (length >= capacity) return false;
    std::memcpy(destination, text, length + 1);
    return true;
}
