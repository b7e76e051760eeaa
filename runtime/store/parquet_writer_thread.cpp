/* The "nv-parquet" thread: waits for queued batches, flush deadlines and retention, and keeps
 * trying the writer lock while another process holds it. It is the only thread touching files. */
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/log_line.h"
#include "nv/nv_parquet_store.h"
#include "store/parquet_retention.h"
#include "store/parquet_writer_internal.h"

namespace {

void format_lock_error(const nv_parquet_writer *w, int error, char *out, size_t size) {
    char lock_name[80];
    if (nv_parquet_format_lock_name(w->cfg.source_id, lock_name, sizeof lock_name) < 0) lock_name[0] = '\0';
    if (error == EPERM || error == EACCES)
        std::snprintf(out, size,
                      "cannot open %s/%s: %s; it must be readable by this user (uid %u), so remove it or give it to "
                      "this user (an nv-history-import run as another user may have created it)",
                      w->cfg.path, lock_name, std::strerror(error), unsigned(geteuid()));
    else if (error == EWOULDBLOCK)
        std::snprintf(out, size,
                      "%s/%s is held by another writer: nv-history-import importing into this source, or another "
                      "parquet backend writing it",
                      w->cfg.path, lock_name);
    else
        std::snprintf(out, size, "cannot take %s/%s: %s", w->cfg.path, lock_name, std::strerror(error));
}

/* Shrinks or grows a written batch's arena to the largest size seen, so the next fill of
 * this batch rarely reallocates. */
void settle_arena(nv_parquet_writer *w, pq_batch *b) {
    b->rows = 0;
    b->arena_fill = 0;
    if (b->arena_size > w->max_arena) {
        w->max_arena = b->arena_size;
    } else if (b->arena_size < w->max_arena) {
        char *bigger = static_cast<char *>(std::realloc(b->arena, w->max_arena));
        if (bigger != nullptr) {
            b->arena = bigger;
            b->arena_size = w->max_arena;
        }
    }
}

} /* namespace */

bool pq_take_writer_lock(nv_parquet_writer *w, bool at_start) {
    const int fd = nv_parquet_lock_source(w->cfg.path, w->cfg.source_id);
    if (fd < 0) {
        const int error = errno;
        char text[256];
        format_lock_error(w, error, text, sizeof text);
        bool changed;
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            changed = std::strcmp(text, w->lock_error) != 0;
            if (changed) std::snprintf(w->lock_error, sizeof w->lock_error, "%s", text);
        }
        if (changed)
            NV_LOG_ERR("engine",
                       "Parquet backend: waiting for the writer lock of source '%s': %s; records are refused and "
                       "counted as lost until it is taken, retried every %u s",
                       w->cfg.source_id, text, kPqLockRetrySec);
        return false;
    }
    if (!at_start && nv_parquet_make_dirs(w->source_dir) != 0)
        NV_LOG_ERR("engine", "Parquet backend: cannot create '%s': %s", w->source_dir, std::strerror(errno));
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->lock_fd = fd;
        w->lock_error[0] = '\0';
        w->lock_held.store(1, std::memory_order_release);
    }
    if (!at_start) {
        char lock_name[80];
        nv_parquet_format_lock_name(w->cfg.source_id, lock_name, sizeof lock_name);
        NV_LOG_INFO("engine",
                    "Parquet backend: took the writer lock %s/%s of source '%s'; recording parquet history again",
                    w->cfg.path, lock_name, w->cfg.source_id);
    }
    return true;
}

void pq_writer_thread(nv_parquet_writer *w) {
    pthread_setname_np(pthread_self(), "nv-parquet");
    std::unique_lock<std::mutex> lock(w->mutex);
    for (;;) {
        /* 1. wait */
        while (!w->stop) {
            if (w->retention_requested) break;
            if (!w->hold && w->queue_count > 0) break;
            const uint64_t now = w->wall_ms();
            const bool held = w->lock_held.load(std::memory_order_acquire) != 0;
            if (!held) {
                w->work_cv.wait_for(lock, std::chrono::milliseconds(kPqLockRetrySec * 1000));
                break;
            }
            const bool retention_due = w->cfg.retention_enabled && now >= w->next_retention_ms;
            const bool flush_due = !w->hold && now >= w->next_flush_ms;
            if (retention_due || flush_due) break;
            uint64_t wait_ms = 3600000;
            if (w->cfg.retention_enabled) wait_ms = std::min(wait_ms, w->next_retention_ms - now);
            if (!w->hold) wait_ms = std::min(wait_ms, w->next_flush_ms - now);
            w->work_cv.wait_for(lock, std::chrono::milliseconds(wait_ms));
        }
        /* 2. choose the work */
        pq_batch *batch = nullptr;
        bool final_pass = false, retention_due = false, resources_due = false;
        const uint64_t now = w->wall_ms();
        if (w->queue_count > 0 && (!w->hold || w->stop)) {
            batch = w->queue[w->queue_read];
            w->queue_read = (w->queue_read + 1) % 3;
            w->queue_count--;
        } else if (w->queue_count == 0 && w->stop) {
            final_pass = true;
            resources_due = true;
        } else {
            retention_due = w->retention_requested || (w->cfg.retention_enabled && now >= w->next_retention_ms);
            resources_due = !w->hold && now >= w->next_flush_ms;
        }
        /* 3. work outside the mutex */
        w->busy = true;
        lock.unlock();
        bool held = w->lock_held.load(std::memory_order_acquire) != 0;
        if (!final_pass && !held) held = pq_take_writer_lock(w, false);
        if (batch != nullptr && batch->rows > 0) {
            pq_write_batch(w, batch);
            pq_write_resources(w);
            settle_arena(w, batch);
        } else if (resources_due && held) {
            pq_write_resources(w);
        }
        if (retention_due && held) nv_parquet_retention_pass(&w->cfg, w->wall_ms());
        lock.lock();
        if (batch != nullptr) w->free_stack[w->free_count++] = batch;
        const uint64_t after = w->wall_ms();
        w->next_flush_ms = after + uint64_t(w->cfg.flush_interval_sec) * 1000;
        if (retention_due) {
            w->retention_requested = false;
            w->retention_passes++;
            if (held) w->next_retention_ms = after + uint64_t(w->cfg.maintenance_interval_sec) * 1000;
        }
        w->busy = false;
        w->idle_cv.notify_all();
        if (final_pass) return;
    }
}
