#pragma once

/*
 * Settings of the "sqlite" back end, parsed from one flow_logger.backends.<name> object.
 * Validation is strict; init falls back to the default for the few rules that only
 * validation enforces (whole numbers, types of optional keys).
 */

#include <cstddef>
#include <cstdint>
#include <string>

struct cJSON;

enum class sqlite_layout { flat, normalized };

struct sqlite_retention_config {
    bool enabled = false;
    uint64_t max_age_ms = 0; /* 0: no age limit */
    uint64_t max_db_size_bytes = 0; /* 0: no size limit */
    uint32_t maintenance_interval_sec = 900;
    uint32_t delete_batch_rows = 5000;
    uint32_t max_batches_per_cycle = 4;
    bool checkpoint_after_purge = true;
    bool incremental_vacuum = false;

    /* Retention runs only when enabled with at least one limit. */
    bool active() const { return enabled && (max_age_ms != 0 || max_db_size_bytes != 0); }
};

struct sqlite_config {
    sqlite_layout layout = sqlite_layout::flat;
    std::string source_id; /* normalised layout; empty when not configured */
    bool has_subscriber_id = false;
    uint8_t subscriber_id[6] = {};
    std::string path;
    std::string table = "flow_logs";
    uint32_t rtv_bucket_ms = 5000;
    uint32_t batch_size = 100;
    int32_t busy_timeout_ms = 5000;
    sqlite_retention_config retention;
};

/* Parses config into out. 0, or -4 with "key: problem" in errbuf. */
int sqlite_parse_config(const cJSON *config, bool strict, sqlite_config *out, char *errbuf, size_t errsize);

/* Letters, digits and '_', not starting with a digit, under 64 bytes: safe to splice into SQL. */
bool sqlite_is_valid_identifier(const char *name);
