#pragma once

/*
 * Inside the parquet writer: the context shared by the producing thread (which fills the
 * current batch), the writer thread (which writes queued batches) and the callers of the
 * status calls. The mutex guards the batch queue, free stack, hand-offs, flags, deadlines and
 * the failure counters; the producer alone updates accepted/dropped/refused.
 */

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "nv/nv_flowlog_backend.h"
#include "nv/nv_parquet_config.h"
#include "nv/nv_parquet_schema.h"
#include "nv/nv_parquet_writer.h"

struct carquet_schema;

/* 62 flows columns and the hidden process application id used only by usage grouping. */
inline constexpr int kPqSlots = NV_PARQUET_FLOW_COLUMNS + 1;
inline constexpr int kPqHiddenSlot = NV_PARQUET_FLOW_COLUMNS;
inline constexpr size_t kPqArenaPerRow = 512;
inline constexpr uint64_t kPqArenaMax = 4294967295ull;
inline constexpr uint32_t kPqLockRetrySec = 5;
inline constexpr size_t kPqResourcesMax = 1024;

/* A text slot: arena offset in the high half, length in the low half. */
inline uint64_t pq_text_slot(uint32_t offset, uint32_t length) { return (uint64_t(offset) << 32) | length; }
inline uint32_t pq_text_offset(uint64_t slot) { return uint32_t(slot >> 32); }
inline uint32_t pq_text_length(uint64_t slot) { return uint32_t(slot); }

/* Column-major: column c of row r is values[c * capacity + r], so a column is one array. */
struct pq_batch {
    uint64_t *values = nullptr;
    uint32_t rows = 0;
    uint32_t capacity = 0;
    uint64_t first_row_ns = 0;
    char *arena = nullptr;
    size_t arena_size = 0;
    size_t arena_fill = 0;
    uint64_t *column(int c) { return values + size_t(c) * capacity; }
};

/* One process-resource sample: the row the resources provider writes through
 * nv_resources_drain_internal. */
struct pq_resource_sample {
    uint64_t bucket_start;
    char application_id[128];
    char application_id_type[32];
    char process_name[64];
    uint64_t cpu_time_ms;
    uint64_t gpu_time_ms;
    uint64_t energy_mj;
    uint64_t memory_peak_bytes;
    uint64_t memory_byte_seconds;
    uint64_t disk_read_bytes;
    uint64_t disk_write_bytes;
    uint32_t samples;
    uint32_t processes;
};

struct pq_usage_group {
    uint64_t bucket;
    uint64_t keys[4]; /* text slots into the batch arena */
    nv_parquet_usage_counters counters;
};

struct nv_parquet_writer {
    nv_parquet_backend_config cfg{};
    char source_dir[768] = {};
    nv_parquet_clock_fn monotonic_ns = nullptr;
    nv_parquet_clock_fn wall_ms = nullptr;

    int lock_fd = -1;
    std::atomic<uint8_t> lock_held{0};
    char lock_error[256] = {};

    char writer_id[17] = {};
    uint64_t file_counter = 0;

    pq_batch batches[3];
    pq_batch *current = nullptr;
    pq_batch *queue[3] = {};
    unsigned queue_read = 0;
    unsigned queue_count = 0;
    pq_batch *free_stack[3] = {};
    unsigned free_count = 0;

    std::mutex mutex;
    std::condition_variable work_cv;
    std::condition_variable idle_cv;
    bool busy = false;
    bool stop = false;
    bool hold = false;
    bool retention_requested = false;
    uint64_t retention_passes = 0;
    uint64_t next_retention_ms = 0;
    uint64_t next_flush_ms = 0;

    /* producer's counters (read elsewhere, hence atomic) */
    std::atomic<uint64_t> accepted{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> refused{0};
    /* under the mutex */
    uint64_t failed_writes = 0;
    uint64_t lost_in_failed = 0;
    uint64_t bytes_written = 0;
    uint64_t pairs_written = 0;
    uint64_t resources_written = 0;
    uint64_t resources_lost = 0;
    nv_backend_error last_failure{};
    uint64_t failed_seen_by_flush = 0; /* the producer's */

    carquet_schema *schemas[3] = {}; /* flows, usage, resources */

    /* writer thread's scratch */
    int32_t *scratch_i32 = nullptr;
    int64_t *scratch_i64 = nullptr;
    int16_t *scratch_defs = nullptr;
    void *scratch_bytes = nullptr; /* carquet_byte_array[capacity] */
    uint32_t *scratch_order = nullptr;
    uint64_t *scratch_column = nullptr;
    pq_usage_group *groups = nullptr;
    uint32_t *hash_slots = nullptr;
    size_t hash_size = 0;
    pq_resource_sample *resources = nullptr;
    size_t resources_capacity = 0;
    size_t max_arena = 0;

    std::thread thread;
};

/* Adds one row to the current batch (producer thread); group texts as for write_rendered.
 * 0, or -2 when the row was dropped. */
int pq_add_row(nv_parquet_writer *w, const nv_flowlog_record *record, const nv_flowlog_names *names,
               const char *const groups[6], const int32_t lengths[6]);

/* Hands the current batch to the queue (mutex held) and takes a free one in its place. */
void pq_hand_over_locked(nv_parquet_writer *w);

/* Writes one batch: day split, flows and usage files per day. Writer thread, mutex not held. */
void pq_write_batch(nv_parquet_writer *w, pq_batch *batch);
/* Drains and writes resource samples. Writer thread, mutex not held. */
void pq_write_resources(nv_parquet_writer *w);
/* Records a failed write (takes the mutex). */
void pq_record_failure(nv_parquet_writer *w, int native_errno, const char *message, uint64_t lost_rows, bool resources);

/* Records why a row could not be added (takes the mutex); no file write failed. */
void pq_record_row_loss(nv_parquet_writer *w, int native_errno, const char *message);

/* Tries the writer lock; at_start distinguishes the first attempt. Returns true when held. */
bool pq_take_writer_lock(nv_parquet_writer *w, bool at_start);

void pq_writer_thread(nv_parquet_writer *w);

void pq_registry_add(nv_parquet_writer *w);
void pq_registry_remove(nv_parquet_writer *w);
