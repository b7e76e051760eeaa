/* Settings of the "sqlite" back end: keys checked in a fixed order, first problem reported. */
#include "flowlog/backends/sqlite_config.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/hex.h"

namespace {

constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr double kMaxAgeSec = 18446744073709552.0;
constexpr double kMaxDbSizeMb = 17592186044415.0;

int fail(char *errbuf, size_t errsize, const char *key, const char *problem) {
    if (errbuf != nullptr && errsize != 0) std::snprintf(errbuf, errsize, "%s: %s", key, problem);
    return -4;
}

bool whole_in(const cJSON *item, double low, double high) {
    if (!cJSON_IsNumber(item)) return false;
    const double v = cJSON_GetNumberValue(item);
    return std::isfinite(v) && std::floor(v) == v && v >= low && v <= high;
}

bool number_in(const cJSON *item, double low, double high) {
    if (!cJSON_IsNumber(item)) return false;
    const double v = cJSON_GetNumberValue(item);
    return std::isfinite(v) && v >= low && v <= high;
}

/* value × scale as an unsigned 64-bit count, saturating instead of wrapping. */
uint64_t scaled_saturating(double value, double scale) {
    const double v = value * scale;
    if (!(v < kTwoTo64)) return UINT64_MAX;
    return static_cast<uint64_t>(v);
}

/* A key whose only rule is a whole number in [low, high]; strict refuses, init keeps the default. */
int strict_u32(const cJSON *obj, const char *key, const char *message, double low, double high, bool strict,
               uint32_t *out, char *errbuf, size_t errsize) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (item == nullptr) return 0;
    if (whole_in(item, low, high)) {
        *out = static_cast<uint32_t>(cJSON_GetNumberValue(item));
        return 0;
    }
    return strict ? fail(errbuf, errsize, key, message) : 0;
}

bool parse_mac(const char *text, uint8_t out[6]) {
    if (std::strlen(text) != 17) return false;
    for (int i = 0; i < 6; ++i) {
        const int hi = hex_value(static_cast<unsigned char>(text[i * 3])),
                  lo = hex_value(static_cast<unsigned char>(text[i * 3 + 1]));
        if (hi < 0 || lo < 0) return false;
        if (i < 5 && text[i * 3 + 2] != ':') return false;
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

bool source_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

int parse_identity(const cJSON *config, sqlite_config *out, char *errbuf, size_t errsize) {
    const cJSON *source = cJSON_GetObjectItemCaseSensitive(config, "source_id");
    const cJSON *subscriber = cJSON_GetObjectItemCaseSensitive(config, "subscriber_id");
    if (source != nullptr) {
        const char *text = cJSON_GetStringValue(source);
        const size_t length = text != nullptr ? std::strlen(text) : 0;
        if (text == nullptr || length < 1 || length > 63)
            return fail(errbuf, errsize, "source_id", "must be 1..63 ASCII identifier bytes");
        for (size_t i = 0; i < length; ++i)
            if (!source_id_char(text[i]))
                return fail(errbuf, errsize, "source_id", "may contain only letters, digits, '.', '_' or '-'");
        if (!cJSON_IsString(subscriber))
            return fail(errbuf, errsize, "subscriber_id", "required string when source_id is set");
        out->source_id = text;
    }
    if (subscriber != nullptr) {
        const char *text = cJSON_GetStringValue(subscriber);
        if (text == nullptr || !parse_mac(text, out->subscriber_id))
            return fail(errbuf, errsize, "subscriber_id", "must use xx:xx:xx:xx:xx:xx form");
        bool zero = true;
        for (uint8_t b : out->subscriber_id) zero = zero && b == 0;
        if (zero || (out->subscriber_id[0] & 1) != 0)
            return fail(errbuf, errsize, "subscriber_id", "must be a nonzero unicast address");
        if (source == nullptr) return fail(errbuf, errsize, "source_id", "required string when subscriber_id is set");
        out->has_subscriber_id = true;
    }
    return 0;
}

int parse_retention(const cJSON *retention, bool strict, sqlite_retention_config *out, char *errbuf, size_t errsize) {
    if (!cJSON_IsObject(retention)) return fail(errbuf, errsize, "retention", "must be an object");
    const cJSON *enabled = cJSON_GetObjectItemCaseSensitive(retention, "enabled");
    if (enabled != nullptr) {
        if (cJSON_IsBool(enabled))
            out->enabled = cJSON_IsTrue(enabled);
        else if (strict)
            return fail(errbuf, errsize, "retention.enabled", "must be boolean");
    }
    const cJSON *age = cJSON_GetObjectItemCaseSensitive(retention, "max_age_sec");
    if (age != nullptr) {
        if (!number_in(age, 0, INFINITY) || (strict && !whole_in(age, 0, kMaxAgeSec)))
            return fail(errbuf, errsize, "retention.max_age_sec", "must be >= 0");
        out->max_age_ms = scaled_saturating(cJSON_GetNumberValue(age), 1000.0);
    }
    const cJSON *size = cJSON_GetObjectItemCaseSensitive(retention, "max_db_size_mb");
    if (size != nullptr) {
        if (!number_in(size, 0, INFINITY) || (strict && !whole_in(size, 0, kMaxDbSizeMb)))
            return fail(errbuf, errsize, "retention.max_db_size_mb", "must be >= 0");
        out->max_db_size_bytes = scaled_saturating(cJSON_GetNumberValue(size), 1048576.0);
    }
    struct {
        const char *key, *label;
        uint32_t *value;
    } counts[] = {
        {"maintenance_interval_sec", "retention.maintenance_interval_sec", &out->maintenance_interval_sec},
        {"delete_batch_rows", "retention.delete_batch_rows", &out->delete_batch_rows},
        {"max_batches_per_cycle", "retention.max_batches_per_cycle", &out->max_batches_per_cycle},
    };
    for (const auto &c : counts) {
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(retention, c.key);
        if (item == nullptr) continue;
        const bool ok = strict ? whole_in(item, 1, UINT32_MAX) : number_in(item, 1, UINT32_MAX);
        if (!ok) return fail(errbuf, errsize, c.label, "must be an integer from 1 to UINT32_MAX");
        *c.value = static_cast<uint32_t>(cJSON_GetNumberValue(item));
    }
    const cJSON *checkpoint = cJSON_GetObjectItemCaseSensitive(retention, "checkpoint_after_purge");
    if (checkpoint != nullptr) {
        if (!cJSON_IsBool(checkpoint))
            return fail(errbuf, errsize, "retention.checkpoint_after_purge", "must be boolean");
        out->checkpoint_after_purge = cJSON_IsTrue(checkpoint);
    }
    const cJSON *vacuum = cJSON_GetObjectItemCaseSensitive(retention, "vacuum_mode");
    if (vacuum != nullptr) {
        const char *mode = cJSON_GetStringValue(vacuum);
        if (mode == nullptr || (std::strcmp(mode, "off") != 0 && std::strcmp(mode, "incremental") != 0))
            return fail(errbuf, errsize, "retention.vacuum_mode", "must be 'off' or 'incremental'");
        out->incremental_vacuum = std::strcmp(mode, "incremental") == 0;
    }
    return 0;
}

} /* namespace */

bool sqlite_is_valid_identifier(const char *name) {
    if (name == nullptr || name[0] == '\0' || std::strlen(name) >= 64) return false;
    for (const char *p = name; *p != '\0'; ++p) {
        const char c = *p;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(p != name && c >= '0' && c <= '9')) return false;
    }
    return true;
}

int sqlite_parse_config(const cJSON *config, bool strict, sqlite_config *out, char *errbuf, size_t errsize) {
    *out = sqlite_config();
    if (!cJSON_IsObject(config)) return fail(errbuf, errsize, "config", "must be an object");

    const cJSON *layout = cJSON_GetObjectItemCaseSensitive(config, "layout");
    if (layout != nullptr) {
        const char *text = cJSON_GetStringValue(layout);
        if (text != nullptr && std::strcmp(text, "flat") == 0)
            out->layout = sqlite_layout::flat;
        else if (text != nullptr && std::strcmp(text, "normalized") == 0)
            out->layout = sqlite_layout::normalized;
        else
            return fail(errbuf, errsize, "layout", "must be 'flat' or 'normalized'");
    }
    if (out->layout == sqlite_layout::normalized) {
        const int rc = parse_identity(config, out, errbuf, errsize);
        if (rc != 0) return rc;
    }

    const cJSON *path = cJSON_GetObjectItemCaseSensitive(config, "path");
    const char *path_text = cJSON_GetStringValue(path);
    if (path_text == nullptr) return fail(errbuf, errsize, "path", "required string");
    const size_t path_length = std::strlen(path_text);
    if (path_length > 255 || (strict && path_length == 0)) return fail(errbuf, errsize, "path", "must be 1..255 bytes");
    out->path = path_text;

    const cJSON *table = cJSON_GetObjectItemCaseSensitive(config, "table");
    if (table != nullptr) {
        const char *name = cJSON_GetStringValue(table);
        if (name == nullptr) {
            if (strict) return fail(errbuf, errsize, "table", "must be a string");
        } else {
            if (std::strlen(name) >= 64) return fail(errbuf, errsize, "table", "must be under 64 bytes");
            if (!sqlite_is_valid_identifier(name)) return fail(errbuf, errsize, "table", "must be a SQL identifier");
            out->table = name;
        }
    }

    int rc = strict_u32(config, "rtv_bucket_ms", "must be an integer from 1 to UINT32_MAX", 1, UINT32_MAX, strict,
                        &out->rtv_bucket_ms, errbuf, errsize);
    if (rc == 0)
        rc = strict_u32(config, "batch_size", "must be an integer from 1 to UINT32_MAX", 1, UINT32_MAX, strict,
                        &out->batch_size, errbuf, errsize);
    uint32_t busy = static_cast<uint32_t>(out->busy_timeout_ms);
    if (rc == 0)
        rc = strict_u32(config, "busy_timeout_ms", "must be an integer from 0 to INT32_MAX", 0, INT32_MAX, strict,
                        &busy, errbuf, errsize);
    if (rc != 0) return rc;
    out->busy_timeout_ms = static_cast<int32_t>(busy);

    const cJSON *retention = cJSON_GetObjectItemCaseSensitive(config, "retention");
    if (retention != nullptr) return parse_retention(retention, strict, &out->retention, errbuf, errsize);
    return 0;
}
