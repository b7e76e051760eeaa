/* Settings of the parquet back end: one parser for the back end's validate and init and for
 * every program that reads the store, plus the lookup of the back end in a whole document. */
#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "nv/nv_flowlog_backend.h"
#include "nv/nv_parquet_config.h"
#include "nv/nv_parquet_store.h"

namespace {

constexpr const char *kKeys[] = {
    "enabled",           "type",     "path", "source_id", "row_group_records", "flush_interval_sec", "compression",
    "compression_level", "retention"};
constexpr const char *kRetentionKeys[] = {"enabled", "max_age_sec", "max_size_mb", "maintenance_interval_sec",
                                          "require_shipped_marker"};

void set_defaults(nv_parquet_backend_config *s) {
    std::memset(s, 0, sizeof *s);
    std::strcpy(s->source_id, "local");
    s->row_group_records = 10000;
    s->flush_interval_sec = 300;
    s->zstd = true;
    s->zstd_level = 3;
    s->retention_enabled = true;
    s->max_age_ms = 2592000ull * 1000;
    s->max_size_bytes = 4096ull * 1048576;
    s->maintenance_interval_sec = 900;
    s->require_shipped_marker = false;
}

int fail(char *msg, size_t size, const char *key, const char *problem) {
    if (msg != nullptr && size > 0) std::snprintf(msg, size, "%s: %s", key, problem);
    return NV_BACKEND_ECONFIG;
}

bool known(const char *name, const char *const *keys, size_t count) {
    if (name == nullptr) return false;
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(name, keys[i]) == 0) return true;
    return false;
}

/* The first member whose name is not one of keys, or null. */
const cJSON *first_unknown(const cJSON *object, const char *const *keys, size_t count) {
    for (const cJSON *m = object->child; m != nullptr; m = m->next)
        if (!known(m->string, keys, count)) return m;
    return nullptr;
}

/* Absent keeps *out; otherwise a whole JSON number within [lo, hi]. */
bool integer_in(const cJSON *object, const char *key, double lo, double hi, uint64_t *out) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(object, key);
    if (v == nullptr) return true;
    if (!cJSON_IsNumber(v)) return false;
    double d = v->valuedouble;
    if (!(d >= lo && d <= hi) || std::floor(d) != d) return false;
    *out = static_cast<uint64_t>(d);
    return true;
}

bool boolean(const cJSON *object, const char *key, bool *out) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(object, key);
    if (v == nullptr) return true;
    if (!cJSON_IsBool(v)) return false;
    *out = cJSON_IsTrue(v);
    return true;
}

int parse_retention(const cJSON *r, nv_parquet_backend_config *s, char *msg, size_t size) {
    if (!cJSON_IsObject(r)) return fail(msg, size, "retention", "must be an object");
    if (const cJSON *m = first_unknown(r, kRetentionKeys, sizeof kRetentionKeys / sizeof *kRetentionKeys)) {
        std::string key = std::string("retention.") + (m->string != nullptr ? m->string : "");
        return fail(msg, size, key.c_str(), "unknown key");
    }
    if (!boolean(r, "enabled", &s->retention_enabled)) return fail(msg, size, "retention.enabled", "must be boolean");
    uint64_t v = s->max_age_ms / 1000;
    if (!integer_in(r, "max_age_sec", 0, 4294967295.0, &v))
        return fail(msg, size, "retention.max_age_sec", "must be a uint32");
    s->max_age_ms = v * 1000;
    v = s->max_size_bytes / 1048576;
    if (!integer_in(r, "max_size_mb", 0, 4294967295.0, &v))
        return fail(msg, size, "retention.max_size_mb", "must be a uint32");
    s->max_size_bytes = v * 1048576;
    v = s->maintenance_interval_sec;
    if (!integer_in(r, "maintenance_interval_sec", 1, 86400, &v))
        return fail(msg, size, "retention.maintenance_interval_sec", "must be an integer 1..86400");
    s->maintenance_interval_sec = static_cast<uint32_t>(v);
    if (!boolean(r, "require_shipped_marker", &s->require_shipped_marker))
        return fail(msg, size, "retention.require_shipped_marker", "must be boolean");
    return 0;
}

} /* namespace */

extern "C" {

NV_API int nv_parquet_config_parse(const cJSON *object, nv_parquet_backend_config *settings, char *msg, size_t size) {
    if (settings == nullptr) return fail(msg, size, "config", "must be an object");
    set_defaults(settings);
    if (!cJSON_IsObject(object)) return fail(msg, size, "config", "must be an object");
    /* Unknown keys come first, so a misspelt key is named even when path is missing too. */
    if (const cJSON *m = first_unknown(object, kKeys, sizeof kKeys / sizeof *kKeys))
        return fail(msg, size, m->string != nullptr ? m->string : "", "unknown key");

    const cJSON *path = cJSON_GetObjectItemCaseSensitive(object, "path");
    size_t plen = cJSON_IsString(path) ? std::strlen(path->valuestring) : 0;
    if (plen < 1 || plen > NV_PARQUET_ROOT_MAX) return fail(msg, size, "path", "required string of 1..255 bytes");
    std::memcpy(settings->path, path->valuestring, plen + 1);

    if (const cJSON *id = cJSON_GetObjectItemCaseSensitive(object, "source_id")) {
        if (!cJSON_IsString(id) || !nv_parquet_source_id_valid(id->valuestring))
            return fail(msg, size, "source_id", "must be 1..63 bytes of [A-Za-z0-9._-], not . or ..");
        std::strcpy(settings->source_id, id->valuestring);
    }

    uint64_t v = settings->row_group_records;
    if (!integer_in(object, "row_group_records", 1, 100000, &v))
        return fail(msg, size, "row_group_records", "must be an integer 1..100000");
    settings->row_group_records = static_cast<uint32_t>(v);
    v = settings->flush_interval_sec;
    if (!integer_in(object, "flush_interval_sec", 1, 86400, &v))
        return fail(msg, size, "flush_interval_sec", "must be an integer 1..86400");
    settings->flush_interval_sec = static_cast<uint32_t>(v);

    if (const cJSON *c = cJSON_GetObjectItemCaseSensitive(object, "compression")) {
        const char *text = cJSON_GetStringValue(c);
        if (text == nullptr || (std::strcmp(text, "zstd") != 0 && std::strcmp(text, "none") != 0))
            return fail(msg, size, "compression", "must be \"zstd\" or \"none\"");
        settings->zstd = std::strcmp(text, "zstd") == 0;
    }
    v = settings->zstd_level;
    if (!integer_in(object, "compression_level", 1, 19, &v))
        return fail(msg, size, "compression_level", "must be an integer 1..19");
    if (cJSON_GetObjectItemCaseSensitive(object, "compression_level") != nullptr && !settings->zstd)
        return fail(msg, size, "compression_level", "needs \"compression\": \"zstd\"");
    settings->zstd_level = static_cast<uint32_t>(v);

    const cJSON *retention = cJSON_GetObjectItemCaseSensitive(object, "retention");
    if (retention == nullptr) return 0;
    return parse_retention(retention, settings, msg, size);
}

NV_API const cJSON *nv_parquet_config_select(const cJSON *document, nv_parquet_backend_config *settings) {
    if (document == nullptr || settings == nullptr) return nullptr;
    const cJSON *logger = cJSON_GetObjectItem(document, "flow_logger");
    if (!cJSON_IsObject(logger)) return nullptr;
    const cJSON *enabled = cJSON_GetObjectItem(logger, "enabled");
    if (enabled != nullptr && !cJSON_IsTrue(enabled)) return nullptr;
    const cJSON *backends = cJSON_GetObjectItem(logger, "backends");
    if (!cJSON_IsObject(backends)) return nullptr;
    for (const cJSON *b = backends->child; b != nullptr; b = b->next) {
        if (!cJSON_IsObject(b)) continue;
        if (!cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(b, "enabled"))) continue;
        const char *type = cJSON_GetStringValue(cJSON_GetObjectItem(b, "type"));
        if (type == nullptr || std::strcmp(type, "parquet") != 0) continue;
        nv_parquet_backend_config scratch;
        if (nv_parquet_config_parse(b, &scratch, nullptr, 0) != 0) continue;
        *settings = scratch;
        return b;
    }
    return nullptr;
}

NV_API int nv_parquet_config_find(const cJSON *document, nv_parquet_backend_config *settings) {
    return nv_parquet_config_select(document, settings) != nullptr ? 1 : 0;
}

} /* extern "C" */
