/*
 * The flat layout: one wide row per record in the configured table, with indexes for the
 * readers' usual questions, two rolling views of recent throughput, and upgrades that add the
 * columns older tables lack while keeping their rows.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "base/log_line.h"
#include "base/utf8.h"
#include "flowlog/backends/sqlite_state.h"
#include "flowlog/record_text.h"

namespace {

constexpr size_t kSchemaSqlMax = 8192;
constexpr size_t kInsertSqlMax = 4096;

struct column {
    const char *name;
    const char *type;
};

/* After id, in table order: the values an insert binds. */
const column kColumns[] = {
    {"schema_version", "INTEGER NOT NULL"},
    {"timestamp", "TEXT NOT NULL"},
    {"type", "TEXT NOT NULL"},
    {"worker_id", "INTEGER NOT NULL"},
    {"flow_id", "TEXT NOT NULL"},
    {"ip_version", "INTEGER NOT NULL"},
    {"src_ip", "TEXT NOT NULL"},
    {"dst_ip", "TEXT NOT NULL"},
    {"src_port", "INTEGER NOT NULL"},
    {"dst_port", "INTEGER NOT NULL"},
    {"proto", "TEXT NOT NULL"},
    {"base_app_id", "INTEGER NOT NULL"},
    {"base_app", "TEXT NOT NULL"},
    {"app_id", "INTEGER NOT NULL"},
    {"app", "TEXT NOT NULL"},
    {"matched_signature", "TEXT NOT NULL DEFAULT ''"},
    {"action", "INTEGER NOT NULL"},
    {"flow_start_ts", "INTEGER NOT NULL"},
    {"flow_last_ts", "INTEGER NOT NULL"},
    {"log_ts", "INTEGER NOT NULL"},
    {"ingest_wall_ts_ms", "INTEGER NOT NULL"},
    {"aggregate_duration_ms", "INTEGER NOT NULL"},
    {"aggregate_bytes_in", "INTEGER NOT NULL"},
    {"aggregate_bytes_out", "INTEGER NOT NULL"},
    {"aggregate_bytes_total", "INTEGER NOT NULL"},
    {"aggregate_pkts_in", "INTEGER NOT NULL"},
    {"aggregate_pkts_out", "INTEGER NOT NULL"},
    {"aggregate_pkts_total", "INTEGER NOT NULL"},
    {"interval_start_ts", "INTEGER NOT NULL"},
    {"interval_end_ts", "INTEGER NOT NULL"},
    {"interval_duration_ms", "INTEGER NOT NULL"},
    {"interval_bytes_in", "INTEGER NOT NULL"},
    {"interval_bytes_out", "INTEGER NOT NULL"},
    {"interval_bytes_total", "INTEGER NOT NULL"},
    {"interval_pkts_in", "INTEGER NOT NULL"},
    {"interval_pkts_out", "INTEGER NOT NULL"},
    {"interval_pkts_total", "INTEGER NOT NULL"},
    {"interval_bps_in", "INTEGER NOT NULL"},
    {"interval_bps_out", "INTEGER NOT NULL"},
    {"interval_bps_total", "INTEGER NOT NULL"},
    {"first_seen_c2s", "INTEGER NOT NULL"},
    {"last_seen_c2s", "INTEGER NOT NULL"},
    {"first_seen_s2c", "INTEGER NOT NULL"},
    {"last_seen_s2c", "INTEGER NOT NULL"},
    {"server_network_delay", "INTEGER NOT NULL"},
    {"client_network_delay", "INTEGER NOT NULL"},
    {"server_data_delay", "INTEGER NOT NULL"},
    {"end_reason", "TEXT NOT NULL"},
    {"hostname", "TEXT NOT NULL"},
    {"inspection", "TEXT"},
    {"behavior", "TEXT"},
    {"analysis", "TEXT"},
    {"heuristics", "TEXT"},
    {"subscriber_id", "TEXT NOT NULL"},
    {"subscriber_name", "TEXT NOT NULL"},
    {"device", "TEXT NOT NULL"},
    {"geo", "TEXT NOT NULL DEFAULT '{}'"},
    {"process", "TEXT NOT NULL DEFAULT '{}'"},
    {"classifiers", "TEXT NOT NULL DEFAULT '{}'"},
    {"classifier_revision", "TEXT NOT NULL DEFAULT ''"},
    {"app_category", "TEXT NOT NULL DEFAULT ''"},
    {"app_vendor", "TEXT NOT NULL DEFAULT ''"},
    {"scores", "TEXT NOT NULL DEFAULT '{}'"},
};
constexpr int kValues = sizeof kColumns / sizeof kColumns[0];
static_assert(kValues == 63);

/* Columns later versions added, with the definition an upgrade gives them. */
const column kAdded[] = {
    {"ingest_wall_ts_ms", "INTEGER NOT NULL DEFAULT 0"},
    {"matched_signature", "TEXT NOT NULL DEFAULT ''"},
    {"geo", "TEXT NOT NULL DEFAULT '{}'"},
    {"process", "TEXT NOT NULL DEFAULT '{}'"},
    {"classifiers", "TEXT NOT NULL DEFAULT '{}'"},
    {"classifier_revision", "TEXT NOT NULL DEFAULT ''"},
    {"app_category", "TEXT NOT NULL DEFAULT ''"},
    {"app_vendor", "TEXT NOT NULL DEFAULT ''"},
    {"scores", "TEXT NOT NULL DEFAULT '{}'"},
};

std::string schema_sql(const std::string &t, uint32_t bucket) {
    std::string sql = "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;CREATE TABLE IF NOT EXISTS " + t +
                      " (\n    id INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const column &c : kColumns) sql += std::string(",\n    ") + c.name + " " + c.type;
    sql += "\n);\n";
    for (const char *index : {"interval_end_idx ON %s(interval_end_ts)", "app_idx ON %s(app)",
                              "base_app_idx ON %s(base_app)", "type_idx ON %s(type)"}) {
        std::string def(index);
        def.replace(def.find("%s"), 2, t);
        sql += "CREATE INDEX IF NOT EXISTS " + t + "_" + def + ";\n";
    }
    const std::string b = std::to_string(bucket);
    sql += "DROP VIEW IF EXISTS " + t + "_rtv_latest;\nDROP VIEW IF EXISTS " + t + "_rtv_buckets;\n";
    sql += "CREATE VIEW " + t + "_rtv_buckets AS SELECT ((interval_end_ts + " + b + " - 1) / " + b + ") * " + b +
           " AS interval_end_ts, CASE WHEN app IS NOT NULL AND app <> '' THEN app WHEN base_app IS NOT NULL AND "
           "base_app <> '' THEN base_app ELSE 'unknown' END AS app_name, SUM(interval_bps_total) AS "
           "interval_bps_total, SUM(interval_bytes_total) AS interval_bytes_total, SUM(interval_pkts_total) AS "
           "interval_pkts_total, COUNT(*) AS flow_records FROM " +
           t + " WHERE type IN ('UPDATE', 'END') GROUP BY 1, 2;\n";
    sql += "CREATE VIEW " + t +
           "_rtv_latest AS SELECT interval_end_ts, app_name, interval_bps_total, "
           "interval_bytes_total, interval_pkts_total, flow_records FROM " +
           t + "_rtv_buckets WHERE interval_end_ts = (SELECT MAX(interval_end_ts) FROM " + t + "_rtv_buckets);\n";
    return sql;
}

bool table_has_column(sqlite_state *s, const char *column, bool *has) {
    sqlite3_stmt *stmt = nullptr;
    const std::string sql = "SELECT count(*) FROM pragma_table_info('" + s->cfg.table + "') WHERE name = ?1";
    bool ok = sqlite3_prepare_v2(s->db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
              sqlite3_bind_text(stmt, 1, column, -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW;
    if (ok)
        *has = sqlite3_column_int(stmt, 0) > 0;
    else
        sqlite_note_db_error(s);
    sqlite3_finalize(stmt);
    return ok;
}

bool ensure_schema_migrations(sqlite_state *s) {
    const std::string &t = s->cfg.table;
    for (const column &c : kAdded) {
        bool has = false;
        if (!table_has_column(s, c.name, &has)) return false;
        if (has) continue;
        const std::string sql = "ALTER TABLE " + t + " ADD COLUMN " + c.name + " " + c.type + ";";
        if (!sqlite_exec_ex(s, sql.c_str(), true)) return false;
    }
    const std::string index =
        "CREATE INDEX IF NOT EXISTS " + t + "_ingest_wall_idx ON " + t + "(ingest_wall_ts_ms, id);";
    if (!sqlite_exec_ex(s, index.c_str(), true)) return false;
    /* Rows from before the column existed are aged from the first open that knows it. */
    const std::string stamp = "UPDATE " + t + " SET ingest_wall_ts_ms = ?1 WHERE id IN (SELECT id FROM " + t +
                              " WHERE ingest_wall_ts_ms = 0 LIMIT 10000)";
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(s->db, stamp.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite_note_db_error(s);
        return false;
    }
    const int64_t now = int64_t(wall_clock_ms());
    bool ok = true;
    for (;;) {
        sqlite3_bind_int64(stmt, 1, now);
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE) sqlite_note_db_error(s);
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE) {
            ok = false;
            break;
        }
        if (sqlite3_changes(s->db) == 0) break;
    }
    sqlite3_finalize(stmt);
    return ok;
}

bool prepare_insert(sqlite_state *s) {
    std::string sql = "INSERT INTO " + s->cfg.table + " (";
    std::string values;
    for (int i = 0; i < kValues; ++i) {
        sql += std::string(i ? ", " : "") + kColumns[i].name;
        values += i ? ", ?" : "?";
    }
    sql += ") VALUES (" + values + ")";
    if (sql.size() >= kInsertSqlMax) {
        NV_LOG_ERR("sqlite", "insert SQL truncated (%d >= %zu)", int(sql.size()), kInsertSqlMax);
        return false;
    }
    if (sqlite3_prepare_v3(s->db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s->insert, nullptr) != SQLITE_OK) {
        sqlite_note_db_error(s);
        NV_LOG_ERR("sqlite", "prepare insert failed: %s", sqlite3_errmsg(s->db));
        return false;
    }
    return true;
}

bool prepare_retention(sqlite_state *s) {
    const std::string &t = s->cfg.table;
    const std::string age = "DELETE FROM " + t + " WHERE id IN (SELECT id FROM " + t +
                            " WHERE ingest_wall_ts_ms > 0 AND ingest_wall_ts_ms < ?1 ORDER BY ingest_wall_ts_ms, id "
                            "LIMIT ?2)";
    const std::string oldest =
        "DELETE FROM " + t + " WHERE id IN (SELECT id FROM " + t + " ORDER BY ingest_wall_ts_ms, id LIMIT ?1)";
    if (sqlite3_prepare_v3(s->db, age.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s->purge_age, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(s->db, oldest.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s->purge_oldest, nullptr) !=
            SQLITE_OK) {
        sqlite_note_db_error(s);
        NV_LOG_ERR("sqlite", "prepare failed: %s", sqlite3_errmsg(s->db));
        return false;
    }
    return true;
}

/* Binds values at successive parameter numbers, adding each text's length to the estimate. */
struct binder {
    sqlite_state *s;
    sqlite3_stmt *stmt;
    int next = 1;
    uint64_t text_bytes = 0;
    bool ok = true;

    void fail() {
        if (ok) sqlite_note_db_error(s);
        ok = false;
    }
    void bind_int(int64_t v) {
        if (ok && sqlite3_bind_int64(stmt, next, v) != SQLITE_OK) fail();
        ++next;
    }
    /* A counter beyond the signed 64-bit range is refused rather than stored negative. */
    void bind_u64(uint64_t v) {
        if (ok && v > uint64_t(INT64_MAX)) {
            sqlite_note_error(s, SQLITE_RANGE, "value does not fit a signed 64-bit integer");
            ok = false;
        }
        bind_int(int64_t(v));
    }
    /* NULL for a missing text; ill-formed UTF-8 becomes U+FFFD. */
    void bind_text(const char *text, size_t length) {
        int rc = SQLITE_OK;
        if (!ok) {
        } else if (text == nullptr) {
            rc = sqlite3_bind_null(stmt, next);
        } else if (utf8_is_well_formed(text, length)) {
            rc = sqlite3_bind_text(stmt, next, text, int(length), SQLITE_TRANSIENT);
            text_bytes += length;
        } else {
            s->repaired.clear();
            utf8_repair_each(text, length, [&](const char *piece, size_t n) { s->repaired.append(piece, n); });
            rc = sqlite3_bind_text(stmt, next, s->repaired.data(), int(s->repaired.size()), SQLITE_TRANSIENT);
            text_bytes += s->repaired.size();
        }
        if (rc != SQLITE_OK) fail();
        ++next;
    }
    void bind_field(const char *text, size_t width) { bind_text(text, strnlen(text, width)); }
    void bind_cstr(const char *text) { bind_text(text, text != nullptr ? std::strlen(text) : 0); }
    void bind_flow_id(uint32_t id) {
        char text[kFlowlogFlowIdBytes];
        flowlog_format_flow_id(id, text);
        bind_cstr(text);
    }
};

} /* namespace */

bool sqlite_flat_open(sqlite_state *s) {
    const std::string schema = schema_sql(s->cfg.table, s->cfg.rtv_bucket_ms ? s->cfg.rtv_bucket_ms : 5000);
    if (schema.size() >= kSchemaSqlMax) {
        NV_LOG_ERR("sqlite", "schema SQL truncated (%d >= %zu)", int(schema.size()), kSchemaSqlMax);
        return false;
    }
    if (!sqlite_exec_ex(s, schema.c_str(), true) || !ensure_schema_migrations(s)) return false;
    if (!prepare_insert(s)) return false;
    return !s->cfg.retention.active() || prepare_retention(s);
}

bool sqlite_flat_insert(sqlite_state *s, const nv_flowlog_record *r, const nv_flowlog_names *n, uint64_t *bytes) {
    char stamp[kFlowlogTimestampBytes], src[kFlowlogAddressBytes], dst[kFlowlogAddressBytes], mac[kFlowlogMacBytes];
    flowlog_format_timestamp(r->log_ts, stamp);
    flowlog_format_addresses(r, src, dst);
    flowlog_format_mac(r->subscriber_mac, mac);
    int lengths[NV_FLOWLOG_GROUP_COUNT];
    nv_flowlog_record_groups_json(r, &s->groups[0][0], lengths);
    if (nv_backend_classifiers_json(n, s->classifiers, sizeof s->classifiers) < 0 ||
        nv_backend_scores_json(n, s->scores, sizeof s->scores) < 0) {
        sqlite_note_error(s, SQLITE_MISUSE, "classifier or score names cannot be rendered");
        return false;
    }
    auto group = [&](int index, bool nullable) -> const char * {
        const int length = lengths[index - 1];
        if (length < 0) return nullable ? nullptr : "{}";
        if (nullable && (length <= 2 || (index == NV_FLOWLOG_GROUP_INSPECTION && r->field_count == 0))) return nullptr;
        return s->groups[index - 1];
    };

    sqlite3_reset(s->insert);
    binder b{s, s->insert};
    b.bind_int(NV_FLOWLOG_SCHEMA_VERSION);
    b.bind_cstr(stamp);
    b.bind_cstr(nv_backend_log_type_str(r->type));
    b.bind_int(r->worker_id);
    b.bind_flow_id(r->flow_id);
    b.bind_int(r->ip_version);
    b.bind_cstr(src);
    b.bind_cstr(dst);
    b.bind_int(r->src_port);
    b.bind_int(r->dst_port);
    b.bind_cstr(flowlog_proto_name(r->proto));
    b.bind_int(r->base_app_id);
    b.bind_field(n->base_app, sizeof n->base_app);
    b.bind_int(r->app_id);
    b.bind_field(n->app, sizeof n->app);
    b.bind_field(r->matched_signature, sizeof r->matched_signature);
    b.bind_int(r->action);
    b.bind_u64(r->flow_start_ts);
    b.bind_u64(r->flow_last_ts);
    b.bind_u64(r->log_ts);
    b.bind_u64(wall_clock_ms());
    for (uint64_t v : {r->aggregate_duration_ms,
                       r->aggregate_bytes_in,
                       r->aggregate_bytes_out,
                       r->aggregate_bytes_total,
                       uint64_t(r->aggregate_pkts_in),
                       uint64_t(r->aggregate_pkts_out),
                       uint64_t(r->aggregate_pkts_total),
                       r->interval_start_ts,
                       r->interval_end_ts,
                       r->interval_duration_ms,
                       r->interval_bytes_in,
                       r->interval_bytes_out,
                       r->interval_bytes_total,
                       uint64_t(r->interval_pkts_in),
                       uint64_t(r->interval_pkts_out),
                       uint64_t(r->interval_pkts_total),
                       r->interval_bps_in,
                       r->interval_bps_out,
                       r->interval_bps_total,
                       r->first_seen_c2s,
                       r->last_seen_c2s,
                       r->first_seen_s2c,
                       r->last_seen_s2c})
        b.bind_u64(v);
    b.bind_int(r->server_network_delay);
    b.bind_int(r->client_network_delay);
    b.bind_int(r->server_data_delay);
    b.bind_cstr(nv_backend_end_reason_str(r->end_reason));
    b.bind_field(r->hostname, sizeof r->hostname);
    for (int g = NV_FLOWLOG_GROUP_INSPECTION; g <= NV_FLOWLOG_GROUP_HEURISTICS; ++g) b.bind_cstr(group(g, true));
    b.bind_cstr(mac);
    b.bind_field(r->subscriber_name, sizeof r->subscriber_name);
    b.bind_field(r->device_detected, sizeof r->device_detected);
    b.bind_cstr(group(NV_FLOWLOG_GROUP_GEO, false));
    b.bind_cstr(group(NV_FLOWLOG_GROUP_PROCESS, false));
    b.bind_cstr(s->classifiers);
    b.bind_field(n->classifier_revision, sizeof n->classifier_revision);
    b.bind_field(n->app_category, sizeof n->app_category);
    b.bind_field(n->app_vendor, sizeof n->app_vendor);
    b.bind_cstr(s->scores);
    if (!b.ok) return false;
    const int rc = sqlite3_step(s->insert);
    if (rc != SQLITE_DONE) sqlite_note_db_error(s);
    sqlite3_reset(s->insert);
    if (rc != SQLITE_DONE) return false;
    *bytes = b.text_bytes + 256;
    return true;
}
