/*
 * Scheduled retention of the SQLite back end: purge by age, then by database size, then give
 * free pages back with incremental vacuum, each in short transactions of a bounded number of
 * rows, so the writer is never held up for long. A run that leaves work behind comes back
 * after a second instead of after the maintenance interval.
 */
#include <sys/stat.h>

#include <string>

#include "base/log_line.h"
#include "flowlog/backends/sqlite_state.h"

namespace {

struct batch_result {
    uint64_t rows = 0; /* flat */
    uint64_t samples = 0, flows = 0; /* normalised */
    bool more = false;

    bool removed_nothing() const { return rows == 0 && samples == 0 && flows == 0 && !more; }
    bool short_batch(uint32_t limit) const { return rows < limit && samples < limit && flows < limit && !more; }
};

bool in_memory(const sqlite_state *s) { return s->cfg.path == ":memory:"; }

uint64_t file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

/* The database file with its "-wal" and "-shm" companions. */
uint64_t sqlite_family_size_bytes(const sqlite_state *s) {
    if (in_memory(s)) return 0;
    return file_size(s->cfg.path) + file_size(s->cfg.path + "-wal") + file_size(s->cfg.path + "-shm");
}

void rollback(sqlite_state *s) {
    sqlite3_exec(s->db, "ROLLBACK;", nullptr, nullptr, nullptr);
    s->in_transaction = false;
}

bool flat_purge(sqlite_state *s, bool size_batch, uint64_t cutoff, batch_result *out) {
    const uint32_t limit = s->cfg.retention.delete_batch_rows;
    sqlite3_stmt *stmt = size_batch ? s->purge_oldest : s->purge_age;
    sqlite3_reset(stmt);
    const bool bound = size_batch ? sqlite3_bind_int64(stmt, 1, limit) == SQLITE_OK
                                  : sqlite3_bind_int64(stmt, 1, int64_t(cutoff)) == SQLITE_OK &&
                                        sqlite3_bind_int64(stmt, 2, limit) == SQLITE_OK;
    if (!bound) {
        sqlite_note_db_error(s);
        NV_LOG_WARNING("sqlite", size_batch ? "bind purge-oldest failed: %s" : "bind purge-age failed: %s",
                       sqlite3_errmsg(s->db));
        return false;
    }
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) {
        sqlite_note_db_error(s);
        NV_LOG_WARNING("sqlite", "purge failed: %s", sqlite3_errmsg(s->db));
        sqlite3_reset(stmt);
        return false;
    }
    sqlite3_reset(stmt);
    out->rows = uint64_t(sqlite3_changes(s->db));
    return true;
}

/* One batch in a transaction of its own. 0, or -3. */
int run_purge_batch(sqlite_state *s, bool size_batch, uint64_t cutoff, batch_result *out) {
    *out = batch_result();
    if (!s->in_transaction && !sqlite_begin(s)) {
        s->stats.flush_failures++;
        return -3;
    }
    bool ok;
    if (s->writer != nullptr) {
        const int64_t bound = cutoff > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(cutoff);
        ok = nv_sqlite_normalized_purge_batch(s->writer, bound, size_batch, s->cfg.retention.delete_batch_rows,
                                              &out->samples, &out->flows, &out->more) == 0;
        if (!ok) sqlite_note_db_error(s);
    } else {
        ok = flat_purge(s, size_batch, cutoff, out);
    }
    if (!ok) {
        rollback(s);
        return -3;
    }
    if (!sqlite_commit(s)) return -3;
    if ((out->rows + out->samples + out->flows) > 0 && s->cfg.retention.checkpoint_after_purge)
        s->checkpoint_pending = true;
    return 0;
}

bool read_pages(sqlite_state *s, uint64_t *pages, uint64_t *free_pages, uint64_t *page_size) {
    return sqlite_pragma_u64(s, "PRAGMA page_count;", pages) &&
           sqlite_pragma_u64(s, "PRAGMA freelist_count;", free_pages) &&
           sqlite_pragma_u64(s, "PRAGMA page_size;", page_size);
}

} /* namespace */

int run_retention(sqlite_state *s) {
    const sqlite_retention_config &r = s->cfg.retention;
    if (!r.active() || s->db == nullptr) return 0;
    const uint64_t now = wall_clock_ms();
    if (s->next_run_ms != 0 && now < s->next_run_ms) return 0;
    s->last_run_ms = now;
    s->next_run_ms = now + uint64_t(r.maintenance_interval_sec) * 1000u;
    s->family_size = sqlite_family_size_bytes(s);

    uint32_t budget = r.max_batches_per_cycle;
    const uint64_t cutoff = r.max_age_ms != 0 && r.max_age_ms < now ? now - r.max_age_ms : 0;
    batch_result batch;
    if (r.max_age_ms != 0) {
        while (budget > 0) {
            if (run_purge_batch(s, false, cutoff, &batch) != 0) return -3;
            if (batch.removed_nothing()) break;
            --budget;
            if (batch.short_batch(r.delete_batch_rows)) break;
        }
    }
    if (r.max_db_size_bytes != 0) {
        while (budget > 0) {
            uint64_t pages = 0, free_pages = 0, page_size = 0;
            if (!read_pages(s, &pages, &free_pages, &page_size) || page_size == 0) break;
            if (free_pages >= pages) break;
            const uint64_t used = pages - free_pages;
            if (used <= r.max_db_size_bytes / page_size) break;
            if (run_purge_batch(s, true, 0, &batch) != 0) return -3;
            if (batch.rows == 0 && batch.samples == 0 && batch.flows == 0) break;
            --budget;
        }
    }
    uint64_t free_pages = 0;
    if (s->vacuum_active) {
        if (!sqlite_pragma_u64(s, "PRAGMA freelist_count;", &free_pages)) return -3;
        while (free_pages != 0 && budget > 0) {
            if (!s->in_transaction && !sqlite_begin(s)) return -3;
            if (!sqlite_exec_ex(s, "PRAGMA incremental_vacuum(256);", true)) {
                rollback(s);
                return -3;
            }
            if (!sqlite_commit(s)) return -3;
            if (r.checkpoint_after_purge) s->checkpoint_pending = true;
            if (!sqlite_pragma_u64(s, "PRAGMA freelist_count;", &free_pages)) return -3;
            --budget;
        }
    }
    if (budget == 0 || free_pages != 0) {
        s->next_run_ms = now + 1000;
    } else if (s->checkpoint_pending) {
        if (in_memory(s)) {
            s->checkpoint_pending = false;
        } else {
            sqlite3_stmt *stmt = nullptr;
            bool done = false;
            if (sqlite3_prepare_v2(s->db, "PRAGMA wal_checkpoint(TRUNCATE);", -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW)
                done = sqlite3_column_int64(stmt, 0) == 0;
            sqlite3_finalize(stmt);
            if (done)
                s->checkpoint_pending = false;
            else
                NV_LOG_WARNING("sqlite", "checkpoint busy or failed");
        }
    }
    return 0;
}
