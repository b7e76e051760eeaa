#pragma once

/*
 * Reader positions, the global epoch and the grace period: the shared state behind the
 * plug-in runtime's lock-free dispatch. Only the runtime's own code includes this.
 *
 * Lock order: g_runtime_config_update_lock, then g_runtime_publisher_lock, then
 * g_runtime_thread_lifecycle_lock. The reader locks (lifecycle, control, metrics) are held
 * for one read section only, and nothing inside a read section may publish (the grace
 * refuses it). g_runtime_reader_registration_lock is always taken alone.
 */

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "nv/nv_plugin_runtime.h"

/* A dispatch image; its layout belongs to the image builder. */
struct nv_runtime_snapshot;

constexpr uint32_t kRuntimeReaderPositions = NV_RUNTIME_READER_POSITIONS;
constexpr uint32_t kRuntimeWorkerReaders = NV_RUNTIME_WORKER_READERS;
constexpr uint32_t kRuntimeFirstNonWorkerReader = NV_RUNTIME_READER_LIFECYCLE;

/* One position per cache line: workers store to theirs on every packet. */
struct alignas(64) runtime_reader_position {
    std::atomic<uint64_t> epoch{0};
    std::atomic<uint8_t> online{0};
    std::atomic<uint8_t> registered{0};
    std::atomic<pthread_t> thread{};
};

extern runtime_reader_position g_runtime_readers[kRuntimeReaderPositions];
extern std::atomic<uint64_t> g_runtime_reader_epoch;
extern std::atomic<bool> g_runtime_nonworker_readers_registered;

extern std::atomic<nv_runtime_snapshot *> g_active_runtime_snapshot;
extern std::atomic<bool> g_runtime_worker_initialized[kRuntimeWorkerReaders];
extern std::atomic<bool> g_runtime_worker_reader_claimed[kRuntimeWorkerReaders];
extern std::atomic<bool> g_runtime_first_image_published;
extern std::atomic<bool> g_runtime_control_admission_open;
extern std::atomic<uint32_t> g_runtime_control_callbacks_inflight;

/* The application-registry reader slot reserved for the control thread. */
extern std::atomic<int32_t> g_runtime_app_registry_control_slot;
extern std::atomic<pthread_t> g_runtime_app_registry_control_thread;
extern std::atomic<bool> g_runtime_app_registry_control_thread_bound;

extern std::mutex g_runtime_reader_registration_lock;
extern std::mutex g_runtime_lifecycle_reader_lock;
extern std::mutex g_runtime_control_reader_lock;
extern std::mutex g_runtime_metrics_reader_lock;
extern std::mutex g_runtime_config_update_lock;
extern std::mutex g_runtime_publisher_lock;
extern std::mutex g_runtime_thread_lifecycle_lock;

/*
 * Logs "Plugin <id> violated the generic config-update ABI: <reason>" naming entry (or
 * "<unknown>") and aborts: a broken reader or scope protocol would otherwise let a writer
 * free state that a reader still uses.
 */
[[noreturn]] void runtime_contract_violation(const nv_plugin_entry *entry, const char *reason);

/* Waits until no read section that was open on entry can still hold what was published
 * before; every image publication and state retirement runs one. */
void runtime_grace_period();
/* The same over the packet workers only. */
void runtime_worker_grace();

/* The deferred-reclaim reader: one deferred free runs inside it so a grace waits for the
 * free. It needs no image. Returns false when position 19 is not registered at all (no
 * runtime is running, so no writer can be retiring anything). */
bool runtime_reclaim_reader_enter();
void runtime_reclaim_reader_exit();

/* Back to the initial state: positions cleared, epoch 1, no image, admission closed, worker
 * marks and in-flight count cleared, non-worker readers released without checks. */
void runtime_readers_reset();
/* Registers positions 16-19 to the calling thread: 0, or -1 when one is registered already. */
int runtime_register_nonworker_readers();
/* Releases positions 16-19; they must belong to the calling thread. */
void runtime_release_nonworker_readers();
/* Registers worker position worker to the calling thread (thread initialisation): 0, or -1
 * for a worker above 15, a position owned by another thread, or one claimed before by
 * another thread. */
int runtime_worker_reader_claim(uint32_t worker);
/* At runtime clean-up: no position online, no worker position registered, positions 16-19
 * registered exactly when recorded and owned by the calling thread; else a violation. */
void runtime_readers_check_quiet();
