#pragma once

/*
 * The live table's own layout and the process-wide session state. Session operations hold
 * the control mutex; ended-record writers never take it: they register in the session word
 * and claim ring slots by compare-and-swap, and a stop waits until they have left.
 */

#include <atomic>
#include <cstdint>
#include <mutex>

#include "nv/nv_live.h"

/* Session word: bit 0 active, bits 1-31 count registered writers in steps of 2, the upper 32
 * bits hold the session id. */
constexpr uint64_t kLiveActive = 1;
constexpr uint64_t kLiveWriter = 2;
constexpr uint64_t kLiveWriterMask = 0xFFFFFFFEull;
constexpr uint32_t kLiveSlotAttempts = 8;

constexpr uint32_t kLiveSlotFree = 0;
constexpr uint32_t kLiveSlotWriting = 1;
constexpr uint32_t kLiveSlotReady = 2;

struct live_slot {
    std::atomic<uint32_t> state;
    nv_live_record record;
};

/* Where a sampled flow was, so that one flow can be found again for its JSON. */
struct live_hint {
    uint64_t creation_seq;
    uint32_t entry;
    uint32_t bucket;
};

struct nv_live_table {
    std::atomic<uint64_t> session_word;
    std::atomic<uint64_t> dropped;
    std::atomic<uint32_t> write_cursor;
    uint64_t *creation_seq; /* per flow-table entry; read and written atomically */
    uint32_t max_entries;
    /* Only while a session runs. */
    live_hint *hints;
    uint32_t hint_count;
    live_slot *ring;
    nv_flow **pins;
    uint32_t capacity;
    uint32_t read_cursor;
};

/* Field ids of the process fields, set when a session starts; 0 leaves them unread. */
struct live_process_ids {
    std::atomic<uint32_t> name;
    std::atomic<uint32_t> app;
    std::atomic<uint32_t> pid;
};

struct live_control {
    std::mutex control;
    nv_flow_table *bound = nullptr;
    uint32_t current = 0;
    uint32_t next_session = 0;
    uint32_t last_stopped = 0;
    live_process_ids process{};
};

live_control &live_state();

/* The bound table's live table when session_id is the active session, else null; under control. */
nv_live_table *live_session_locked(uint32_t session_id);
/* Ends the active session of live: waits for its writers and frees the session memory. */
void live_stop_locked(nv_live_table *live);

/* Fills record from flow; the caller holds the entry lock or is finalizing the flow. */
void live_build_record(const nv_flow_table *table, const nv_flow *flow, nv_live_record *record);
