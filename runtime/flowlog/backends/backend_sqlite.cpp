/*
 * The "sqlite" back end: flow records in one SQLite database, flat (one wide row per record)
 * or normalised (flows, samples, classifiers and scores). Records go into one long write
 * transaction committed every batch_size records or at the logger's flush; WAL journaling
 * lets the desktop application and the importer read while the engine writes.
 */
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/log_line.h"
#include "flowlog/backends/builtin_backends.h"
#include "flowlog/backends/sqlite_state.h"

uint64_t wall_clock_ms() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000ull + uint64_t(ts.tv_nsec) / 1000000ull;
}

void sqlite_note_error(sqlite_state *s, int code, const char *message) {
    s->error.code = code > 1 ? code : 1;
    std::snprintf(s->error.message, sizeof s->error.message, "%s",
                  message != nullptr && message[0] != '\0' ? message : "unknown error");
    switch (s->error.code & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB: s->error.reopen_advised = true; break;
    default: s->error.reopen_advised = false;
    }
}

void sqlite_note_db_error(sqlite_state *s) {
    sqlite_note_error(s, sqlite3_extended_errcode(s->db), sqlite3_errmsg(s->db));
}

bool sqlite_exec_ex(sqlite_state *s, const char *sql, bool log) {
    char *message = nullptr;
    if (sqlite3_exec(s->db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    sqlite_note_error(s, sqlite3_extended_errcode(s->db), message != nullptr ? message : sqlite3_errmsg(s->db));
    if (log) NV_LOG_WARNING("sqlite", "%s", s->error.message);
    sqlite3_free(message);
    return false;
}

bool sqlite_begin(sqlite_state *s) {
    if (!sqlite_exec_ex(s, "BEGIN IMMEDIATE;", true)) return false;
    s->in_transaction = true;
    return true;
}

void sqlite_drop_pending(sqlite_state *s) {
    s->stats.records_written -= s->pending;
    s->stats.write_failures += s->pending;
    s->stats.bytes_written -= s->pending_bytes;
    s->pending = 0;
    s->pending_bytes = 0;
}

bool sqlite_commit(sqlite_state *s) {
    if (!s->in_transaction) return true;
    const bool ok = sqlite_exec_ex(s, "COMMIT;", true);
    if (!ok) {
        sqlite3_exec(s->db, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite_drop_pending(s);
        s->stats.flush_failures++;
    }
    s->in_transaction = false;
    s->pending = 0;
    s->pending_bytes = 0;
    return ok;
}

bool sqlite_pragma_u64(sqlite_state *s, const char *sql, uint64_t *out) {
    sqlite3_stmt *stmt = nullptr;
    bool ok = sqlite3_prepare_v2(s->db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW &&
              sqlite3_column_int64(stmt, 0) >= 0;
    if (ok)
        *out = uint64_t(sqlite3_column_int64(stmt, 0));
    else
        sqlite_note_db_error(s);
    sqlite3_finalize(stmt);
    return ok;
}

namespace {

/* Creates the missing directories above path, one component at a time. */
bool make_parent_dirs(const std::string &path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string dir = path.substr(0, at);
        if (mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) return false;
    }
    return true;
}

void close_db(sqlite_state *s) {
    sqlite3_finalize(s->insert);
    sqlite3_finalize(s->purge_age);
    sqlite3_finalize(s->purge_oldest);
    sqlite3_finalize(s->record_savepoint);
    sqlite3_finalize(s->record_release);
    sqlite3_finalize(s->record_rollback);
    s->insert = s->purge_age = s->purge_oldest = nullptr;
    s->record_savepoint = s->record_release = s->record_rollback = nullptr;
    nv_sqlite_normalized_close(s->writer);
    s->writer = nullptr;
    sqlite3_close_v2(s->db);
    s->db = nullptr;
    s->in_transaction = false;
    s->pending = 0;
    s->pending_bytes = 0;
}

bool prepare_statement(sqlite_state *s, const char *sql, sqlite3_stmt **out) {
    if (sqlite3_prepare_v3(s->db, sql, -1, SQLITE_PREPARE_PERSISTENT, out, nullptr) == SQLITE_OK) return true;
    sqlite_note_db_error(s);
    NV_LOG_ERR("sqlite", "prepare failed: %s", sqlite3_errmsg(s->db));
    return false;
}

bool open_steps(sqlite_state *s) {
    const sqlite_config &c = s->cfg;
    const bool memory = c.path == ":memory:";
    if (!memory && !make_parent_dirs(c.path)) {
        NV_LOG_ERR("sqlite", "failed to create parent dir for '%s': %s", c.path.c_str(), std::strerror(errno));
        return false;
    }
    if (sqlite3_open_v2(c.path.c_str(), &s->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        if (s->db != nullptr) sqlite_note_db_error(s);
        NV_LOG_ERR("sqlite", "failed to open '%s': %s", c.path.c_str(),
                   s->db != nullptr ? sqlite3_errmsg(s->db) : "open failed");
        if (s->db == nullptr) sqlite_note_error(s, SQLITE_CANTOPEN, "open failed");
        return false;
    }
    sqlite3_busy_timeout(s->db, c.busy_timeout_ms);
    if (c.retention.incremental_vacuum && !sqlite_exec_ex(s, "PRAGMA auto_vacuum=INCREMENTAL;", true)) return false;
    if (c.layout == sqlite_layout::flat) {
        if (!sqlite_flat_open(s)) return false;
    } else if (!sqlite_exec_ex(s, "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;", true) ||
               nv_sqlite_normalized_create_schema(s->db) != 0) {
        if (s->error.code == 0) sqlite_note_error(s, SQLITE_ERROR, "normalized schema failed");
        return false;
    }
    if (!memory) {
        sqlite3_stmt *stmt = nullptr;
        std::string mode;
        if (sqlite3_prepare_v2(s->db, "PRAGMA journal_mode;", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr)
            mode = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        if (mode != "wal") {
            NV_LOG_ERR("sqlite", "journal_mode is '%s', expected 'wal'", mode.c_str());
            return false;
        }
    }
    if (c.retention.incremental_vacuum) {
        uint64_t mode = 0;
        if (!sqlite_pragma_u64(s, "PRAGMA auto_vacuum;", &mode)) {
            NV_LOG_ERR("sqlite", "cannot read auto_vacuum: %s", sqlite3_errmsg(s->db));
            return false;
        }
        s->vacuum_active = mode == 2;
        if (c.retention.active() && !s->vacuum_active)
            NV_LOG_WARNING("sqlite",
                           "'%s' was created without incremental auto_vacuum; free pages stay in the file until it "
                           "is deleted and recreated",
                           c.path.c_str());
    }
    if (c.layout == sqlite_layout::normalized) {
        if (nv_sqlite_normalized_prepare(s->db, &s->writer) != 0 ||
            !prepare_statement(s, "SAVEPOINT nv_record;", &s->record_savepoint) ||
            !prepare_statement(s, "RELEASE nv_record;", &s->record_release) ||
            !prepare_statement(s, "ROLLBACK TO nv_record;", &s->record_rollback))
            return false;
        if (c.retention.active() && nv_sqlite_normalized_prepare_retention(s->writer) != 0) return false;
    }
    return sqlite_begin(s);
}

bool open_db(sqlite_state *s) {
    if (open_steps(s)) return true;
    close_db(s);
    return false;
}

bool run_simple(sqlite_state *s, sqlite3_stmt *stmt) {
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) sqlite_note_db_error(s);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE;
}

/* One record in a savepoint of its own: a refused record takes nothing else with it. */
bool write_normalized(sqlite_state *s, const nv_flowlog_record *record, const nv_flowlog_names *names) {
    if (!run_simple(s, s->record_savepoint)) return false;
    nv_sqlite_error error;
    if (nv_sqlite_normalized_write(s->writer, record, names, s->cfg.source_id.c_str(),
                                   s->cfg.has_subscriber_id ? s->cfg.subscriber_id : nullptr, &error) == 0)
        return run_simple(s, s->record_release);
    sqlite_note_error(s, error.code, error.message);
    if (!sqlite3_get_autocommit(s->db)) {
        sqlite3_step(s->record_rollback);
        sqlite3_reset(s->record_rollback);
        sqlite3_step(s->record_release);
        sqlite3_reset(s->record_release);
    }
    /* ROLLBACK TO does not call the rollback hook, yet dictionary rows may have been undone. */
    nv_sqlite_normalized_forget_revisions(s->writer);
    return false;
}

int sqlite_validate(const cJSON *config, char *errbuf, size_t errsize) {
    sqlite_config parsed;
    return sqlite_parse_config(config, true, &parsed, errbuf, errsize);
}

int sqlite_init(const cJSON *config, void **state) {
    auto *s = new (std::nothrow) sqlite_state();
    if (s == nullptr) return NV_BACKEND_FAIL;
    char message[NV_BACKEND_ERRBUF_BYTES];
    if (sqlite_parse_config(config, false, &s->cfg, message, sizeof message) != 0) {
        NV_LOG_ERR("sqlite", "%s", message);
        delete s;
        return NV_BACKEND_ECONFIG;
    }
    if (!open_db(s)) {
        delete s;
        return NV_BACKEND_FAIL;
    }
    *state = s;
    return 0;
}

int sqlite_flush(void *state) {
    auto *s = static_cast<sqlite_state *>(state);
    if (s->db == nullptr) {
        s->stats.flush_failures++;
        return NV_BACKEND_FAIL;
    }
    if (s->in_transaction && !sqlite_commit(s)) return NV_BACKEND_EFLUSH;
    s->pending = 0;
    s->pending_bytes = 0;
    s->stats.flushes++;
    if (run_retention(s) != 0) return NV_BACKEND_EFLUSH;
    if (!s->in_transaction && !sqlite_begin(s)) {
        s->stats.flush_failures++;
        return NV_BACKEND_EFLUSH;
    }
    return 0;
}

int sqlite_write(const nv_flowlog_record *record, const nv_flowlog_names *names, void *state) {
    auto *s = static_cast<sqlite_state *>(state);
    const bool flat = s->cfg.layout == sqlite_layout::flat;
    if (s->db == nullptr || (flat && s->insert == nullptr)) {
        s->stats.write_failures++;
        return NV_BACKEND_EWRITE;
    }
    if (!s->in_transaction && !sqlite_begin(s)) {
        s->stats.flush_failures++;
        s->stats.write_failures++;
        return NV_BACKEND_EWRITE;
    }
    uint64_t bytes = 0;
    if (!flat) {
        if (!write_normalized(s, record, names)) {
            if (sqlite3_get_autocommit(s->db)) {
                s->in_transaction = false;
                sqlite_drop_pending(s);
            }
            s->stats.write_failures++;
            return NV_BACKEND_EWRITE;
        }
        bytes = strnlen(names->base_app, sizeof names->base_app) + strnlen(names->app, sizeof names->app) +
                strnlen(names->app_category, sizeof names->app_category) +
                strnlen(names->app_vendor, sizeof names->app_vendor) +
                strnlen(record->hostname, sizeof record->hostname) +
                strnlen(record->matched_signature, sizeof record->matched_signature) +
                strnlen(record->subscriber_name, sizeof record->subscriber_name) +
                strnlen(record->device_detected, sizeof record->device_detected) + 32u * record->field_count +
                record->field_bytes + 256;
    } else {
        if (s->cfg.retention.active() && s->pending == 0) {
            if (!sqlite_commit(s) || run_retention(s) != 0 || (!s->in_transaction && !sqlite_begin(s))) {
                s->stats.write_failures++;
                return NV_BACKEND_EWRITE;
            }
        }
        if (!sqlite_flat_insert(s, record, names, &bytes)) {
            if (sqlite3_get_autocommit(s->db)) {
                s->in_transaction = false;
                sqlite_drop_pending(s);
            }
            s->stats.write_failures++;
            return NV_BACKEND_EWRITE;
        }
    }
    s->stats.records_written++;
    s->stats.bytes_written += bytes;
    s->pending++;
    s->pending_bytes += bytes;
    if (s->pending >= s->cfg.batch_size) {
        const int rc = sqlite_flush(s);
        if (rc != 0) return flat ? NV_BACKEND_EFLUSH : rc;
    }
    return 0;
}

int sqlite_reopen(void *state) {
    auto *s = static_cast<sqlite_state *>(state);
    int rc = 0;
    if (s->db != nullptr && s->in_transaction && !sqlite_commit(s)) rc = NV_BACKEND_EFLUSH;
    s->pending = 0;
    s->pending_bytes = 0;
    close_db(s);
    if (!open_db(s)) return NV_BACKEND_FAIL;
    s->stats.reopens++;
    return rc;
}

void sqlite_cleanup(void *state) {
    auto *s = static_cast<sqlite_state *>(state);
    if (s == nullptr) return;
    if (s->db != nullptr && s->in_transaction) sqlite_commit(s);
    close_db(s);
    delete s;
}

void sqlite_get_stats(void *state, nv_backend_stats *stats) { *stats = static_cast<sqlite_state *>(state)->stats; }

int sqlite_last_error(void *state, int32_t *code, char *buf, size_t size, bool *reopen_advised) {
    auto *s = static_cast<sqlite_state *>(state);
    if (s->error.code == 0) return NV_BACKEND_EWRITE;
    if (code != nullptr) *code = s->error.code;
    if (buf != nullptr && size != 0) std::snprintf(buf, size, "%s", s->error.message);
    if (reopen_advised != nullptr) *reopen_advised = s->error.reopen_advised;
    return 0;
}

} /* namespace */

const nv_backend_type nv_backend_type_sqlite = {
    "sqlite",     "SQLite database backend", sqlite_validate, sqlite_init,       sqlite_write, sqlite_cleanup,
    sqlite_flush, sqlite_get_stats,          sqlite_reopen,   sqlite_last_error, nullptr,
};
