/*
 * The normalised schema script, and creating, validating and upgrading a database against it.
 * The script's text is part of the file format: readers find tables and columns by name, and
 * this writer accepts only databases whose objects carry exactly the text the script creates.
 */
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/log_line.h"
#include "flowlog/backends/sqlite_normalized.h"

namespace {

const char kScript[] =
    "CREATE TABLE IF NOT EXISTS flows (\n"
    "    flow_key INTEGER PRIMARY KEY,\n"
    "    wire_schema_version INTEGER NOT NULL DEFAULT 0,\n"
    "    source_id TEXT NOT NULL DEFAULT '',\n"
    "    end_reason INTEGER NOT NULL DEFAULT 0,\n"
    "    worker_id INTEGER NOT NULL DEFAULT 0,\n"
    "    flow_id INTEGER NOT NULL DEFAULT 0,\n"
    "    flow_start_ts_ms INTEGER NOT NULL DEFAULT 0,\n"
    "    flow_last_ts_ms INTEGER NOT NULL DEFAULT 0,\n"
    "    aggregate_duration_ms INTEGER NOT NULL DEFAULT 0,\n"
    "    first_seen_c2s_ms INTEGER NOT NULL DEFAULT 0,\n"
    "    last_seen_c2s_ms INTEGER NOT NULL DEFAULT 0,\n"
    "    first_seen_s2c_ms INTEGER NOT NULL DEFAULT 0,\n"
    "    last_seen_s2c_ms INTEGER NOT NULL DEFAULT 0,\n"
    "    server_network_delay_us INTEGER NOT NULL DEFAULT 0,\n"
    "    client_network_delay_us INTEGER NOT NULL DEFAULT 0,\n"
    "    server_data_delay_us INTEGER NOT NULL DEFAULT 0,\n"
    "    ip_version INTEGER NOT NULL DEFAULT 0,\n"
    "    src_ip BLOB NOT NULL DEFAULT X'',\n"
    "    dst_ip BLOB NOT NULL DEFAULT X'',\n"
    "    src_port INTEGER NOT NULL DEFAULT 0,\n"
    "    dst_port INTEGER NOT NULL DEFAULT 0,\n"
    "    protocol INTEGER NOT NULL DEFAULT 0,\n"
    "    base_app_id INTEGER NOT NULL DEFAULT 0,\n"
    "    base_app TEXT NOT NULL DEFAULT '',\n"
    "    app_id INTEGER NOT NULL DEFAULT 0,\n"
    "    app TEXT NOT NULL DEFAULT '',\n"
    "    app_category TEXT NOT NULL DEFAULT '',\n"
    "    app_vendor TEXT NOT NULL DEFAULT '',\n"
    "    matched_signature TEXT NOT NULL DEFAULT '',\n"
    "    action INTEGER NOT NULL DEFAULT 0,\n"
    "    flow_type INTEGER NOT NULL DEFAULT 0,\n"
    "    flags INTEGER NOT NULL DEFAULT 0,\n"
    "    aggregate_bytes_in INTEGER NOT NULL DEFAULT 0,\n"
    "    aggregate_bytes_out INTEGER NOT NULL DEFAULT 0,\n"
    "    aggregate_bytes_total INTEGER NOT NULL DEFAULT 0,\n"
    "    aggregate_pkts_in INTEGER NOT NULL DEFAULT 0,\n"
    "    aggregate_pkts_out INTEGER NOT NULL DEFAULT 0,\n"
    "    aggregate_pkts_total INTEGER NOT NULL DEFAULT 0,\n"
    "    bytes_shaped INTEGER NOT NULL DEFAULT 0,\n"
    "    hostname TEXT NOT NULL DEFAULT '',\n"
    "    named_fields TEXT NOT NULL DEFAULT '[]',\n"
    "    subscriber_id BLOB NOT NULL DEFAULT X'',\n"
    "    subscriber_name TEXT NOT NULL DEFAULT '',\n"
    "    device TEXT NOT NULL DEFAULT '',\n"
    "    classifier_revision TEXT NOT NULL DEFAULT '',\n"
    "    inspection TEXT NOT NULL DEFAULT '{}',\n"
    "    behavior TEXT NOT NULL DEFAULT '{}',\n"
    "    analysis TEXT NOT NULL DEFAULT '{}',\n"
    "    heuristics TEXT NOT NULL DEFAULT '{}',\n"
    "    geo TEXT NOT NULL DEFAULT '{}',\n"
    "    UNIQUE (flow_id, flow_start_ts_ms)\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS samples (\n"
    "    flow_key INTEGER NOT NULL DEFAULT 0 REFERENCES flows(flow_key),\n"
    "    log_ts_ms INTEGER NOT NULL DEFAULT 0,\n"
    "    type INTEGER NOT NULL DEFAULT 0,\n"
    "    interval_start_ts_ms INTEGER NOT NULL DEFAULT 0,\n"
    "    interval_duration_ms INTEGER NOT NULL DEFAULT 0,\n"
    "    interval_bytes_in INTEGER NOT NULL DEFAULT 0,\n"
    "    interval_bytes_out INTEGER NOT NULL DEFAULT 0,\n"
    "    interval_pkts_in INTEGER NOT NULL DEFAULT 0,\n"
    "    interval_pkts_out INTEGER NOT NULL DEFAULT 0,\n"
    "    bytes_blocked INTEGER NOT NULL DEFAULT 0,\n"
    "    action INTEGER NOT NULL DEFAULT 0,\n"
    "    query_state TEXT DEFAULT NULL CHECK (query_state IS NULL OR length(CAST(query_state AS BLOB)) <= 4096),\n"
    "    PRIMARY KEY (log_ts_ms, flow_key, type)\n"
    ") WITHOUT ROWID;\n"
    "CREATE VIEW IF NOT EXISTS flow_log_raw AS\n"
    "SELECT\n"
    "    f.flow_key,\n"
    "    f.wire_schema_version,\n"
    "    f.source_id,\n"
    "    s.type,\n"
    "    f.end_reason,\n"
    "    f.worker_id,\n"
    "    f.flow_id,\n"
    "    s.log_ts_ms,\n"
    "    f.flow_start_ts_ms,\n"
    "    f.flow_last_ts_ms,\n"
    "    f.aggregate_duration_ms,\n"
    "    s.interval_start_ts_ms,\n"
    "    s.log_ts_ms AS interval_end_ts_ms,\n"
    "    s.interval_duration_ms,\n"
    "    f.first_seen_c2s_ms,\n"
    "    f.last_seen_c2s_ms,\n"
    "    f.first_seen_s2c_ms,\n"
    "    f.last_seen_s2c_ms,\n"
    "    f.server_network_delay_us,\n"
    "    f.client_network_delay_us,\n"
    "    f.server_data_delay_us,\n"
    "    f.ip_version,\n"
    "    f.src_ip,\n"
    "    f.dst_ip,\n"
    "    f.src_port,\n"
    "    f.dst_port,\n"
    "    f.protocol,\n"
    "    f.base_app_id,\n"
    "    f.base_app,\n"
    "    f.app_id,\n"
    "    f.app,\n"
    "    f.app_category,\n"
    "    f.app_vendor,\n"
    "    f.matched_signature,\n"
    "    s.action,\n"
    "    f.flow_type,\n"
    "    f.flags,\n"
    "    f.aggregate_bytes_in,\n"
    "    f.aggregate_bytes_out,\n"
    "    f.aggregate_bytes_total,\n"
    "    f.aggregate_pkts_in,\n"
    "    f.aggregate_pkts_out,\n"
    "    f.aggregate_pkts_total,\n"
    "    s.interval_bytes_in,\n"
    "    s.interval_bytes_out,\n"
    "    s.interval_bytes_in + s.interval_bytes_out AS interval_bytes_total,\n"
    "    s.interval_pkts_in,\n"
    "    s.interval_pkts_out,\n"
    "    s.interval_pkts_in + s.interval_pkts_out AS interval_pkts_total,\n"
    "    CASE WHEN s.interval_duration_ms > 0 THEN s.interval_bytes_in * 8000 / s.interval_duration_ms ELSE 0 END"
    " AS interval_bps_in,\n"
    "    CASE WHEN s.interval_duration_ms > 0 THEN s.interval_bytes_out * 8000 / s.interval_duration_ms ELSE 0 END"
    " AS interval_bps_out,\n"
    "    CASE WHEN s.interval_duration_ms > 0 THEN (s.interval_bytes_in + s.interval_bytes_out) * 8000 / "
    "s.interval_duration_ms ELSE 0 END AS interval_bps_total,\n"
    "    s.bytes_blocked,\n"
    "    f.bytes_shaped,\n"
    "    f.hostname,\n"
    "    f.named_fields,\n"
    "    f.subscriber_id,\n"
    "    f.subscriber_name,\n"
    "    f.device,\n"
    "    f.classifier_revision,\n"
    "    f.inspection,\n"
    "    f.behavior,\n"
    "    f.analysis,\n"
    "    f.heuristics,\n"
    "    f.geo\n"
    "FROM samples AS s JOIN flows AS f ON f.flow_key = s.flow_key;\n"
    "CREATE TABLE IF NOT EXISTS app_category (\n"
    "    slug TEXT PRIMARY KEY,\n"
    "    category TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS flows_last_ts_retention_idx ON flows(flow_last_ts_ms);\n"
    "CREATE INDEX IF NOT EXISTS samples_flow_key_retention_idx ON samples(flow_key);\n"
    "CREATE TABLE IF NOT EXISTS flow_classifiers (\n"
    "    flow_key INTEGER NOT NULL REFERENCES flows(flow_key) ON DELETE CASCADE,\n"
    "    revision TEXT NOT NULL,\n"
    "    slot_id INTEGER NOT NULL,\n"
    "    value_id INTEGER NOT NULL,\n"
    "    PRIMARY KEY (flow_key, slot_id)\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS classifier_dictionary (\n"
    "    revision TEXT NOT NULL,\n"
    "    slot_id INTEGER NOT NULL,\n"
    "    value_id INTEGER NOT NULL,\n"
    "    slot TEXT NOT NULL,\n"
    "    value TEXT NOT NULL,\n"
    "    PRIMARY KEY (revision, slot_id, value_id)\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS flow_scores (\n"
    "    flow_key INTEGER NOT NULL REFERENCES flows(flow_key) ON DELETE CASCADE,\n"
    "    revision TEXT NOT NULL,\n"
    "    score_id INTEGER NOT NULL,\n"
    "    rating INTEGER NOT NULL,\n"
    "    term_id INTEGER NOT NULL,\n"
    "    PRIMARY KEY (flow_key, score_id)\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS score_dictionary (\n"
    "    revision TEXT NOT NULL,\n"
    "    score_id INTEGER NOT NULL,\n"
    "    term_id INTEGER NOT NULL,\n"
    "    score TEXT NOT NULL,\n"
    "    term TEXT NOT NULL,\n"
    "    PRIMARY KEY (revision, score_id, term_id)\n"
    ");\n";

/* Removes the one occurrence of fragment; false when it is not there. */
bool remove_ddl_fragment(std::string &script, const char *fragment) {
    const size_t at = script.find(fragment);
    if (at == std::string::npos) return false;
    script.erase(at, std::strlen(fragment));
    return true;
}

/* Cuts the script before the section that starts with marker. */
bool cut_before(std::string &script, const char *marker) {
    const size_t at = script.find(marker);
    if (at == std::string::npos) return false;
    script.erase(at);
    return true;
}

struct schema_step {
    sqlite3 *db;
    std::string failure; /* SQLite's message, or ours */

    bool exec(const std::string &sql) {
        char *message = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
        failure = message != nullptr ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        return false;
    }

    /* The first column of a query as an integer; -1 on failure. */
    int64_t schema_number(const char *sql, const char *bind = nullptr) {
        sqlite3_stmt *stmt = nullptr;
        int64_t value = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
            (bind == nullptr || sqlite3_bind_text(stmt, 1, bind, -1, SQLITE_STATIC) == SQLITE_OK) &&
            sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_int64(stmt, 0);
        else
            failure = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        return value;
    }

    /* Rows of two text columns. */
    bool pairs(const std::string &sql, std::vector<std::pair<std::string, std::string>> &out) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            failure = sqlite3_errmsg(db);
            return false;
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            auto text = [&](int i) {
                const unsigned char *t = sqlite3_column_text(stmt, i);
                return t != nullptr ? std::string(reinterpret_cast<const char *>(t)) : std::string();
            };
            out.emplace_back(text(0), text(1));
        }
        if (rc != SQLITE_DONE) failure = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        return rc == SQLITE_DONE;
    }
};

/* Every object the script creates must exist in db with the same type and byte-identical text.
 * Objects only db has (indexes made by hand) are allowed. */
bool validate_schema(schema_step &step, const std::string &script) {
    sqlite3 *reference = nullptr;
    if (sqlite3_open_v2(":memory:", &reference, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(reference);
        step.failure = "could not validate generated schema";
        return false;
    }
    schema_step generated{reference, {}};
    std::vector<std::pair<std::string, std::string>> objects;
    const bool built = generated.exec(script) &&
                       generated.pairs("SELECT name, type || char(10) || sql FROM sqlite_master WHERE sql IS NOT NULL "
                                       "ORDER BY rowid",
                                       objects);
    sqlite3_close(reference);
    if (!built) {
        step.failure = "could not validate generated schema";
        return false;
    }
    for (const auto &[name, text] : objects) {
        std::vector<std::pair<std::string, std::string>> found;
        sqlite3_stmt *stmt = nullptr;
        bool present = false, same = false;
        if (sqlite3_prepare_v2(step.db, "SELECT type || char(10) || sql FROM sqlite_master WHERE name = ?1", -1, &stmt,
                               nullptr) == SQLITE_OK &&
            sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_STATIC) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            present = true;
            const unsigned char *t = sqlite3_column_text(stmt, 0);
            same = t != nullptr && text == reinterpret_cast<const char *>(t);
        }
        sqlite3_finalize(stmt);
        if (!same) {
            if (present) NV_LOG_ERR("sqlite", "normalized object '%s' differs from generated schema", name.c_str());
            step.failure = "could not validate generated schema";
            return false;
        }
    }
    return true;
}

std::string quoted(const std::string &name) { return "\"" + name + "\""; }

/* Moves the rows of an older layout through copies into the tables of the current script. */
bool copy_legacy_rows(schema_step &step, const std::vector<std::string> &tables) {
    std::vector<std::pair<std::string, std::string>> indexes;
    std::string in_list;
    for (const std::string &t : tables) in_list += (in_list.empty() ? "'" : ",'") + t + "'";
    if (!step.pairs("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL AND tbl_name IN (" +
                        in_list + ")",
                    indexes))
        return false;
    for (const std::string &t : tables)
        if (!step.exec("CREATE TABLE nv_schema_legacy_" + t + " AS SELECT * FROM " + t + ";")) return false;
    if (!step.exec("DROP TABLE IF EXISTS flow_classifiers;DROP VIEW IF EXISTS flow_log_raw;DROP TABLE samples;"
                   "DROP TABLE flows;") ||
        !step.exec(kScript))
        return false;
    for (const std::string &t : tables) {
        std::vector<std::pair<std::string, std::string>> columns;
        if (!step.pairs("SELECT name, '' FROM pragma_table_info('nv_schema_legacy_" + t + "') ORDER BY cid", columns))
            return false;
        std::string list;
        for (const auto &c : columns) list += (list.empty() ? "" : ",") + quoted(c.first);
        if (!step.exec("INSERT INTO " + t + " (" + list + ") SELECT " + list + " FROM nv_schema_legacy_" + t +
                       ";DROP TABLE nv_schema_legacy_" + t + ";"))
            return false;
    }
    for (const auto &[name, sql] : indexes) {
        const int64_t exists =
            step.schema_number("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?1", name.c_str());
        if (exists < 0) return false;
        if (exists == 0 && !step.exec(sql + ";")) return false;
    }
    return true;
}

/* An older layout is accepted when it is exactly what the derived text creates, nothing hooks
 * its tables (triggers) and nothing outside them refers to them. */
bool upgrade_legacy(schema_step &step, const sqlite_legacy_layout &layout) {
    const std::string legacy = sqlite_normalized_legacy_script(layout);
    if (legacy.empty() || !validate_schema(step, legacy)) {
        step.failure = "could not validate generated schema";
        return false;
    }
    std::vector<std::string> tables = {"flows", "samples"};
    if (layout.has_flow_classifiers) tables.push_back("flow_classifiers");
    std::string in_list;
    for (const std::string &t : tables) in_list += (in_list.empty() ? "'" : ",'") + t + "'";
    const int64_t triggers = step.schema_number(
        ("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name IN (" + in_list + ")").c_str());
    const int64_t outside_keys = step.schema_number(
        ("SELECT count(*) FROM sqlite_master AS m, pragma_foreign_key_list(m.name) AS k WHERE m.type = 'table' AND "
         "m.name NOT IN (" +
         in_list + ") AND k.\"table\" IN (" + in_list + ")")
            .c_str());
    if (triggers != 0 || outside_keys != 0) {
        if (triggers > 0 || outside_keys > 0) step.failure = "older layout has triggers or outside foreign keys";
        return false;
    }
    return copy_legacy_rows(step, tables);
}

bool create_or_upgrade(schema_step &step) {
    const int64_t version = step.schema_number("PRAGMA user_version;");
    if (version < 0) return false;
    if (version > kSqliteNormalizedSchemaVersion) {
        step.failure = "user_version " + std::to_string(version) + " is newer than " +
                       std::to_string(kSqliteNormalizedSchemaVersion);
        return false;
    }
    const int64_t has_flows = step.schema_number("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = "
                                                 "'flows'");
    const int64_t has_classifiers =
        step.schema_number("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'flow_classifiers'");
    if (has_flows < 0 || has_classifiers < 0) return false;
    if (has_flows > 0) {
        auto column = [&](const char *name) {
            return step.schema_number("SELECT count(*) FROM pragma_table_info('flows') WHERE name = ?1", name);
        };
        const int64_t geo = column("geo"), revision = column("classifier_revision"), category = column("app_category"),
                      vendor = column("app_vendor");
        if (geo < 0 || revision < 0 || category < 0 || vendor < 0) return false;
        if (vendor == 0 && !upgrade_legacy(step, {geo > 0, revision > 0, category > 0, has_classifiers > 0}))
            return false;
    }
    if (!step.exec(kScript) || !step.exec("SELECT * FROM flow_log_raw LIMIT 0;")) return false;
    if (!validate_schema(step, kScript)) return false;
    return step.exec("PRAGMA user_version=" + std::to_string(kSqliteNormalizedSchemaVersion) + ";");
}

} /* namespace */

const std::string &sqlite_normalized_script() {
    static const std::string script(kScript);
    return script;
}

std::string sqlite_normalized_legacy_script(const sqlite_legacy_layout &layout) {
    std::string s(kScript);
    bool ok = remove_ddl_fragment(s, "    app_vendor TEXT NOT NULL DEFAULT '',\n") &&
              remove_ddl_fragment(s, "    f.app_vendor,\n") && cut_before(s, "CREATE TABLE IF NOT EXISTS flow_scores");
    if (ok && !layout.has_app_category)
        ok = remove_ddl_fragment(s, "    app_category TEXT NOT NULL DEFAULT '',\n") &&
             remove_ddl_fragment(s, "    f.app_category,\n");
    if (ok && !layout.has_classifier_revision)
        ok = remove_ddl_fragment(s, "    classifier_revision TEXT NOT NULL DEFAULT '',\n") &&
             remove_ddl_fragment(s, "    f.classifier_revision,\n");
    if (ok)
        ok =
            remove_ddl_fragment(
                s, "CREATE INDEX IF NOT EXISTS flows_last_ts_retention_idx ON flows(flow_last_ts_ms);\n") &&
            remove_ddl_fragment(s, "CREATE INDEX IF NOT EXISTS samples_flow_key_retention_idx ON samples(flow_key);\n");
    if (ok && !layout.has_flow_classifiers) ok = cut_before(s, "CREATE TABLE IF NOT EXISTS flow_classifiers");
    if (ok && !layout.has_geo)
        ok = remove_ddl_fragment(s, "    geo TEXT NOT NULL DEFAULT '{}',\n") &&
             remove_ddl_fragment(s, "    query_state TEXT DEFAULT NULL CHECK (query_state IS NULL OR "
                                    "length(CAST(query_state AS BLOB)) <= 4096),\n") &&
             remove_ddl_fragment(s, ",\n    f.geo");
    return ok ? s : std::string();
}

int nv_sqlite_normalized_create_schema(sqlite3 *db) {
    schema_step step{db, {}};
    if (!step.exec("SAVEPOINT nv_normalized_schema;")) {
        NV_LOG_ERR("sqlite", "normalized schema failed: %s", step.failure.c_str());
        return -1;
    }
    if (create_or_upgrade(step)) {
        if (step.exec("RELEASE nv_normalized_schema;")) return 0;
    }
    const std::string failure = step.failure.empty() ? "could not validate generated schema" : step.failure;
    sqlite3_exec(db, "ROLLBACK TO nv_normalized_schema;RELEASE nv_normalized_schema;", nullptr, nullptr, nullptr);
    NV_LOG_ERR("sqlite", "normalized schema failed: %s", failure.c_str());
    return -1;
}
