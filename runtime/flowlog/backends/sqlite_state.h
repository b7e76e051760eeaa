#pragma once

/*
 * State of one "sqlite" back end and the steps its parts share: the open database, the long
 * write transaction with its pending records, the last error, and retention bookkeeping.
 * Only the flow-logger thread touches it once the back end is open.
 */

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "flowlog/backends/sqlite_config.h"
#include "flowlog/backends/sqlite_normalized.h"
#include "nv/nv_flowlog_backend.h"
#include "nv/nv_flowlog_json.h"

struct sqlite_state {
    sqlite_config cfg;
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr; /* flat */
    sqlite3_stmt *purge_age = nullptr; /* flat, retention on */
    sqlite3_stmt *purge_oldest = nullptr;
    nv_sqlite_normalized *writer = nullptr; /* normalised */
    sqlite3_stmt *record_savepoint = nullptr; /* normalised: one savepoint per record */
    sqlite3_stmt *record_release = nullptr;
    sqlite3_stmt *record_rollback = nullptr;
    bool in_transaction = false;
    uint64_t pending = 0;
    uint64_t pending_bytes = 0;
    struct {
        int code = 0; /* SQLite extended result code; 0: none recorded */
        char message[kSqliteErrorMessageBytes] = {};
        bool reopen_advised = false;
    } error;
    uint64_t next_run_ms = 0; /* retention; 0: not scheduled */
    uint64_t last_run_ms = 0;
    uint64_t family_size = 0;
    bool vacuum_active = false;
    bool checkpoint_pending = false;
    nv_backend_stats stats{};
    /* Render buffers of the flat row. */
    char groups[NV_FLOWLOG_GROUP_COUNT][NV_FLOWLOG_GROUP_BYTES];
    char classifiers[NV_FLOWLOG_GROUP_BYTES];
    char scores[NV_FLOWLOG_GROUP_BYTES];
    std::string repaired;
};

/* Records a failure as the last error (code at least 1, "unknown error" without a message). */
void sqlite_note_error(sqlite_state *s, int code, const char *message);
/* Records the database's current failure. */
void sqlite_note_db_error(sqlite_state *s);
/* Runs SQL; on failure records the last error and, when log is set, prints a WARNING. */
bool sqlite_exec_ex(sqlite_state *s, const char *sql, bool log);
bool sqlite_begin(sqlite_state *s);
/* Commits the open transaction; on failure rolls back and moves the pending records to the
 * write failures with one flush failure. */
bool sqlite_commit(sqlite_state *s);
/* Pending records of a transaction SQLite abandoned become write failures. */
void sqlite_drop_pending(sqlite_state *s);
/* A pragma's first column as a non-negative integer; false on failure. */
bool sqlite_pragma_u64(sqlite_state *s, const char *sql, uint64_t *out);
uint64_t wall_clock_ms();

/* Flat layout: schema, upgrades, statements, one row. */
bool sqlite_flat_open(sqlite_state *s);
/* Binds the record's 63 values and steps the insert; the estimate of the text bound is added
 * to *bytes. false on failure (last error recorded). */
bool sqlite_flat_insert(sqlite_state *s, const nv_flowlog_record *record, const nv_flowlog_names *names,
                        uint64_t *bytes);

/* Runs retention when it is due: 0, or -3 on failure. */
int run_retention(sqlite_state *s);
