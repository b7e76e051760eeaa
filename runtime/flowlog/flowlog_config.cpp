/* The flow_logger section: checking it (for the loader and the API's configuration check)
 * and building a logger with its back ends from it. */
#include <cjson/cJSON.h>

#include <cstdarg>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/log_line.h"
#include "flowlog/flowlog_internal.h"

namespace {

constexpr double kMaxUpdateIntervalSec = 4294967.0;

int fail(char *errbuf, size_t errsize, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int fail(char *errbuf, size_t errsize, const char *fmt, ...) {
    if (errbuf != nullptr && errsize != 0) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(errbuf, errsize, fmt, ap);
        va_end(ap);
    }
    return NV_BACKEND_ECONFIG;
}

bool integral_in(const cJSON *item, double low, double high) {
    if (!cJSON_IsNumber(item)) return false;
    const double v = item->valuedouble;
    return std::isfinite(v) && v == std::floor(v) && v >= low && v <= high;
}

bool power_of_two_u32(const cJSON *item) {
    if (!integral_in(item, 1, 4294967295.0)) return false;
    const auto v = static_cast<uint32_t>(item->valuedouble);
    return (v & (v - 1)) == 0;
}

const char *key_of(const cJSON *member) { return member->string != nullptr ? member->string : "<unknown>"; }

int validate_backend(const cJSON *member, char *errbuf, size_t errsize) {
    const char *key = key_of(member);
    const cJSON *enabled = cJSON_GetObjectItemCaseSensitive(member, "enabled");
    if (enabled == nullptr)
        return fail(errbuf, errsize,
                    "flow_logger.backends.%s.enabled: required boolean; the runtime skips a backend without it", key);
    if (!cJSON_IsBool(enabled)) return fail(errbuf, errsize, "flow_logger.backends.%s.enabled: must be boolean", key);
    if (cJSON_IsFalse(enabled)) return 0;
    const cJSON *type = cJSON_GetObjectItemCaseSensitive(member, "type");
    if (!cJSON_IsString(type) || type->valuestring == nullptr || type->valuestring[0] == '\0')
        return fail(errbuf, errsize, "flow_logger.backends.%s.type: required non-empty string", key);
    const nv_backend_type *backend_type = nv_backend_find(type->valuestring);
    if (backend_type == nullptr)
        return fail(errbuf, errsize, "flow_logger.backends.%s.type: unknown backend type", key);
    if (backend_type->validate == nullptr)
        return fail(errbuf, errsize, "flow_logger.backends.%s.type: backend has no parser-only validator", key);
    char message[NV_BACKEND_ERRBUF_BYTES] = "config: invalid";
    if (backend_type->validate(member, message, sizeof message) != 0) {
        message[sizeof message - 1] = '\0';
        return fail(errbuf, errsize, "flow_logger.backends.%s.%s", key, message);
    }
    return 0;
}

uint32_t as_u32(double v) {
    if (!(v > 0)) return 0;
    return v >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(v);
}

int32_t as_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

void read_u32(const cJSON *section, const char *key, uint32_t *out) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(section, key);
    if (cJSON_IsNumber(item)) *out = as_u32(item->valuedouble);
}

uint32_t update_interval_ms_of(double seconds) {
    if (std::isnan(seconds)) return 0;
    if (seconds < 0) {
        NV_LOG_WARNING("engine", "update_interval_sec %.2f is negative, disabling interval logging", seconds);
        return 0;
    }
    if (seconds > 0 && seconds < 1) {
        NV_LOG_WARNING("engine",
                       "update_interval_sec %.2f < 1.0 clamped to 1.0 (sub-second intervals starve packet processing)",
                       seconds);
        seconds = 1;
    }
    if (seconds > kMaxUpdateIntervalSec) {
        NV_LOG_WARNING("engine", "update_interval_sec %.0f exceeds max (~49.7 days), disabling", seconds);
        return 0;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(seconds) * 1000u);
}

} /* namespace */

int nv_flowlog_validate_config(const struct cJSON *root, char *errbuf, size_t errsize) {
    if (errbuf != nullptr && errsize != 0) errbuf[0] = '\0';
    if (!cJSON_IsObject(root)) return fail(errbuf, errsize, "flow_logger: root config must be an object");
    const cJSON *section = cJSON_GetObjectItemCaseSensitive(root, "flow_logger");
    if (!cJSON_IsObject(section)) return fail(errbuf, errsize, "flow_logger: required object");
    const cJSON *enabled = cJSON_GetObjectItemCaseSensitive(section, "enabled");
    if (enabled != nullptr && !cJSON_IsBool(enabled))
        return fail(errbuf, errsize, "flow_logger.enabled: must be boolean");
    if (cJSON_IsFalse(enabled)) return 0;

    const cJSON *item = cJSON_GetObjectItemCaseSensitive(section, "ring_size");
    if (item != nullptr && !power_of_two_u32(item))
        return fail(errbuf, errsize, "flow_logger.ring_size: must be a positive power-of-two uint32");
    item = cJSON_GetObjectItemCaseSensitive(section, "batch_size");
    if (item != nullptr && !integral_in(item, 1, 4294967295.0))
        return fail(errbuf, errsize, "flow_logger.batch_size: must be an integer from 1 to UINT32_MAX");
    item = cJSON_GetObjectItemCaseSensitive(section, "flush_interval_ms");
    if (item != nullptr && !integral_in(item, 0, 4294967295.0))
        return fail(errbuf, errsize, "flow_logger.flush_interval_ms: must be a uint32");
    item = cJSON_GetObjectItemCaseSensitive(section, "update_interval_sec");
    if (item != nullptr && (!cJSON_IsNumber(item) || !std::isfinite(item->valuedouble) || item->valuedouble < 0 ||
                            item->valuedouble > 4294967295.0 / 1000.0))
        return fail(errbuf, errsize, "flow_logger.update_interval_sec: must be between 0 and UINT32_MAX/1000 seconds");
    item = cJSON_GetObjectItemCaseSensitive(section, "cpu_affinity");
    if (item != nullptr && !integral_in(item, -1, static_cast<double>(INT_MAX)))
        return fail(errbuf, errsize, "flow_logger.cpu_affinity: must be an integer from -1 to INT_MAX");

    const cJSON *backends = cJSON_GetObjectItemCaseSensitive(section, "backends");
    if (!cJSON_IsObject(backends)) return fail(errbuf, errsize, "flow_logger.backends: required object");
    nv_backend_register_builtins();
    const cJSON *member = nullptr;
    cJSON_ArrayForEach(member, backends) {
        if (!cJSON_IsObject(member)) continue;
        const int rc = validate_backend(member, errbuf, errsize);
        if (rc != 0) return rc;
    }
    return 0;
}

nv_flowlog *nv_flowlog_init(const struct cJSON *root) {
    const cJSON *section = cJSON_IsObject(root) ? cJSON_GetObjectItemCaseSensitive(root, "flow_logger") : nullptr;
    if (section == nullptr) {
        std::fprintf(stderr, "nv_flowlog_init: 'flow_logger' section not found\n");
        return nullptr;
    }
    const cJSON *enabled = cJSON_GetObjectItemCaseSensitive(section, "enabled");
    if (enabled != nullptr && !cJSON_IsTrue(enabled)) return nullptr;

    nv_flowlog_config config{1, 2048, 64, 1000, 5000, -1, 0};
    read_u32(section, "ring_size", &config.ring_size);
    read_u32(section, "batch_size", &config.batch_size);
    read_u32(section, "flush_interval_ms", &config.flush_interval_ms);
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(section, "update_interval_sec");
    if (cJSON_IsNumber(item)) config.update_interval_ms = update_interval_ms_of(item->valuedouble);
    item = cJSON_GetObjectItemCaseSensitive(section, "cpu_affinity");
    if (cJSON_IsNumber(item)) config.cpu_affinity = as_i32(item->valuedouble);

    nv_flowlog *logger = nv_flowlog_init_config(&config);
    if (logger == nullptr) return nullptr;

    const cJSON *backends = cJSON_GetObjectItemCaseSensitive(section, "backends");
    if (backends == nullptr) return logger;
    if (!cJSON_IsObject(backends)) {
        std::fprintf(stderr, "nv_flowlog_init: 'backends' must be an object (not array)\n");
        return logger;
    }
    const cJSON *member = nullptr;
    cJSON_ArrayForEach(member, backends) {
        if (!cJSON_IsObject(member)) continue;
        const char *key = key_of(member);
        const cJSON *member_enabled = cJSON_GetObjectItemCaseSensitive(member, "enabled");
        if (!cJSON_IsBool(member_enabled)) {
            std::fprintf(stderr, "nv_flowlog_init: backend '%s' missing 'enabled' field - skipping\n", key);
            continue;
        }
        if (cJSON_IsFalse(member_enabled)) continue;
        if (nv_flowlog_add_backend_json(logger, member) != 0) {
            std::fprintf(stderr, "nv_flowlog_init: failed to add backend '%s'\n", key);
            continue;
        }
        nv_flowlog_backend *added = logger->backends[logger->backend_count - 1];
        if (member->string != nullptr) std::snprintf(added->name, sizeof added->name, "%s", member->string);
    }
    return logger;
}
