#pragma once

/*
 * The normalised SQLite history: one row per flow lifetime in flows, one per record in
 * samples, classifier values and scores with their names in dictionaries keyed by policy
 * revision, and the flow_log_raw view. The schema (version 4) is one fixed script; a database
 * is accepted only when every object the script creates matches it byte for byte, and older
 * layouts are upgraded with their rows kept. The writer fills it inside the back end's open
 * transaction and runs one retention batch at a time.
 */

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "nv/nv_flowlog_record.h"

inline constexpr int kSqliteNormalizedSchemaVersion = 4;
inline constexpr size_t kSqliteErrorMessageBytes = 192;
inline constexpr size_t kSqliteQueryStateMax = 4096;

/* The most recent failure: a SQLite extended result code (at least 1) and its message. */
struct nv_sqlite_error {
    int code = 0;
    char message[kSqliteErrorMessageBytes] = {};
};

/* The schema script as one text, and the script of an older layout derived from it: the
 * flags say which of the later additions the older flows table has. Empty when a fragment to
 * remove is not found. */
const std::string &sqlite_normalized_script();
struct sqlite_legacy_layout {
    bool has_geo, has_classifier_revision, has_app_category, has_flow_classifiers;
};
std::string sqlite_normalized_legacy_script(const sqlite_legacy_layout &layout);

/* Creates, validates or upgrades the schema inside a savepoint and sets user_version 4.
 * 0, or -1 with an ERR line and the database unchanged. */
int nv_sqlite_normalized_create_schema(sqlite3 *db);

struct nv_sqlite_normalized;

/* Prepares the writer's statements on db (whose schema is in place). 0 or -1. */
int nv_sqlite_normalized_prepare(sqlite3 *db, nv_sqlite_normalized **out);
/* Writes one record: 0, or -2 with error filled. source_id may be empty; subscriber, when
 * given, replaces the record's subscriber MAC. */
int nv_sqlite_normalized_write(nv_sqlite_normalized *writer, const nv_flowlog_record *record,
                               const nv_flowlog_names *names, const char *source_id, const uint8_t *subscriber,
                               nv_sqlite_error *error);
/* Empties the revision cache: dictionary rows it marks as stored may have been undone. */
void nv_sqlite_normalized_forget_revisions(nv_sqlite_normalized *writer);
/* The query state of a sample; its length, or -1 with out empty. */
int nv_sqlite_normalized_render_query_state(const nv_flowlog_record *record, const nv_flowlog_names *names,
                                            const char *geo, char *out, size_t size);
/* Prepares the retention statements once. 0 or -1. */
int nv_sqlite_normalized_prepare_retention(nv_sqlite_normalized *writer);
/* One retention batch of at most limit samples and limit flows: rows older than cutoff, or
 * for a size batch the oldest rows. 0, or -3 with a WARNING line. */
int nv_sqlite_normalized_purge_batch(nv_sqlite_normalized *writer, int64_t cutoff, bool size_batch, uint32_t limit,
                                     uint64_t *samples_removed, uint64_t *flows_removed, bool *more);
void nv_sqlite_normalized_close(nv_sqlite_normalized *writer);
