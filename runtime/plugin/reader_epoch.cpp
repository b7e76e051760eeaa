/*
 * Reader positions and grace periods.
 *
 * A reader marks its position online, records the global epoch and then acquires the
 * image; leaving records the epoch again and goes offline. A writer bumps the epoch and
 * waits for every position that is online with an epoch older than the bump: such a
 * section may hold what was published before.
 *
 * Orders: going online, the epoch bump and the writer's checks are sequentially consistent,
 * so a reader the writer sees offline has not yet read the epoch and will see the bump and
 * with it the new image. The position's epoch and going offline only need release: the
 * writer's acquire of either value orders the whole section before its reuse. This keeps a
 * burst at one full barrier.
 */
#include <sched.h>

#include "base/cpu_relax.h"
#include "nv/nv_rt.h"
#include "runtime_context.h"
#include "runtime_readers.h"
#include "runtime_seams.h"

runtime_reader_position g_runtime_readers[kRuntimeReaderPositions];
std::atomic<uint64_t> g_runtime_reader_epoch{1};
std::atomic<bool> g_runtime_nonworker_readers_registered{false};

std::atomic<nv_runtime_snapshot *> g_active_runtime_snapshot{nullptr};
std::atomic<bool> g_runtime_worker_initialized[kRuntimeWorkerReaders];
std::atomic<bool> g_runtime_worker_reader_claimed[kRuntimeWorkerReaders];
std::atomic<bool> g_runtime_first_image_published{false};
std::atomic<bool> g_runtime_control_admission_open{false};
std::atomic<uint32_t> g_runtime_control_callbacks_inflight{0};

namespace {

constexpr uint32_t kGraceChecksPerYield = 1023;

bool owned_by_caller(const runtime_reader_position &p) { return pthread_equal(p.thread.load(), pthread_self()) != 0; }

bool thread_in_section() { return g_tls_runtime_reader_depth != 0 || g_tls_runtime_snapshot != nullptr; }

/* Checks and marks position online for the calling thread; the caller acquires the image. */
void open_section(uint32_t position) {
    if (position >= kRuntimeReaderPositions) runtime_contract_violation(nullptr, "invalid dispatch reader slot");
    if (thread_in_section()) runtime_contract_violation(nullptr, "nested dispatch reader entry");
    runtime_reader_position &p = g_runtime_readers[position];
    if (!p.registered.load()) runtime_contract_violation(nullptr, "unregistered dispatch reader");
    if (!owned_by_caller(p)) runtime_contract_violation(nullptr, "dispatch reader thread identity changed");
    if (p.online.exchange(1) != 0) runtime_contract_violation(nullptr, "dispatch reader slot has concurrent owners");
    p.epoch.store(g_runtime_reader_epoch.load(), std::memory_order_release);
    g_tls_runtime_reader_slot = static_cast<int32_t>(position);
    g_tls_runtime_reader_depth = 1;
    g_tls_runtime_snapshot = g_active_runtime_snapshot.load();
}

/* Bumps the epoch and waits for the sections of [first, end) that may predate the bump. */
void wait_for_readers(uint32_t first, uint32_t end) {
    const uint64_t old = g_runtime_reader_epoch.fetch_add(1);
    for (uint32_t i = first; i < end; i++) {
        runtime_reader_position &p = g_runtime_readers[i];
        uint32_t checks = 0;
        while (p.online.load() != 0 && p.epoch.load() < old + 1) {
            if (++checks >= kGraceChecksPerYield) {
                sched_yield();
                checks = 0;
            } else {
                nv_cpu_relax();
            }
        }
    }
}

} /* namespace */

int32_t *nv_plugin_runtime_reader_enter(uint32_t position) {
    open_section(position);
    if (g_tls_runtime_snapshot == nullptr) runtime_contract_violation(nullptr, "dispatch reader acquired no image");
    return &g_tls_runtime_reader_slot;
}

void nv_plugin_runtime_reader_exit(uint32_t position) {
    if (position >= kRuntimeReaderPositions || g_tls_runtime_reader_depth == 0)
        runtime_contract_violation(nullptr, "mismatched dispatch reader exit");
    if (static_cast<int32_t>(position) != g_tls_runtime_reader_slot)
        runtime_contract_violation(nullptr, "mismatched outer dispatch reader exit");
    runtime_reader_position &p = g_runtime_readers[position];
    g_tls_runtime_snapshot = nullptr;
    g_tls_runtime_reader_depth = 0;
    p.epoch.store(g_runtime_reader_epoch.load(), std::memory_order_release);
    p.online.store(0, std::memory_order_release);
    g_tls_runtime_reader_slot = -1;
}

bool runtime_reclaim_reader_enter() {
    if (!g_runtime_readers[NV_RUNTIME_READER_RECLAIM].registered.load()) return false;
    open_section(NV_RUNTIME_READER_RECLAIM);
    return true;
}

void runtime_reclaim_reader_exit() { nv_plugin_runtime_reader_exit(NV_RUNTIME_READER_RECLAIM); }

int nv_plugin_runtime_worker_burst_begin(uint32_t worker) {
    if (worker >= kRuntimeWorkerReaders || !g_runtime_worker_initialized[worker].load() ||
        !g_runtime_first_image_published.load() || !g_runtime_control_admission_open.load())
        return -1;
    nv_plugin_runtime_reader_enter(worker);
    return 0;
}

void nv_plugin_runtime_worker_burst_end(uint32_t worker) {
    /* A non-worker position here would close another scope's section behind its lock. */
    if (worker >= kRuntimeWorkerReaders) runtime_contract_violation(nullptr, "mismatched dispatch reader exit");
    nv_plugin_runtime_reader_exit(worker);
}

int nv_plugin_runtime_lifecycle_begin(void) {
    if (thread_in_section()) runtime_contract_violation(nullptr, "nested lifecycle dispatch reader entry");
    g_runtime_lifecycle_reader_lock.lock();
    nv_plugin_runtime_reader_enter(NV_RUNTIME_READER_LIFECYCLE);
    return 0;
}

void nv_plugin_runtime_lifecycle_end(void) {
    nv_plugin_runtime_reader_exit(NV_RUNTIME_READER_LIFECYCLE);
    g_runtime_lifecycle_reader_lock.unlock();
}

int nv_plugin_runtime_control_begin(void) {
    if (thread_in_section()) runtime_contract_violation(nullptr, "nested control dispatch reader entry");
    g_runtime_control_reader_lock.lock();
    nv_plugin_runtime_reader_enter(NV_RUNTIME_READER_CONTROL);
    return 0;
}

void nv_plugin_runtime_control_end(void) {
    nv_plugin_runtime_reader_exit(NV_RUNTIME_READER_CONTROL);
    g_runtime_control_reader_lock.unlock();
}

int nv_plugin_runtime_metrics_begin(void) {
    if (thread_in_section()) runtime_contract_violation(nullptr, "nested metrics dispatch reader entry");
    if (!g_runtime_readers[NV_RUNTIME_READER_METRICS].registered.load()) return -1;
    g_runtime_metrics_reader_lock.lock();
    nv_plugin_runtime_reader_enter(NV_RUNTIME_READER_METRICS);
    return 0;
}

void nv_plugin_runtime_metrics_end(void) {
    if (g_tls_runtime_reader_depth == 0 || g_tls_runtime_reader_slot != static_cast<int32_t>(NV_RUNTIME_READER_METRICS))
        runtime_contract_violation(nullptr, "mismatched metrics dispatch reader exit");
    nv_plugin_runtime_reader_exit(NV_RUNTIME_READER_METRICS);
    g_runtime_metrics_reader_lock.unlock();
}

int nv_plugin_runtime_reader_is_active(void) {
    return g_tls_runtime_reader_depth != 0 && g_tls_runtime_snapshot != nullptr;
}

uint32_t nv_plugin_runtime_callback_reader_slot(void) {
    if (g_tls_runtime_reader_depth != 0) return static_cast<uint32_t>(g_tls_runtime_reader_slot);
    int32_t worker = nv_current_worker_id();
    if (worker >= 0 && worker < static_cast<int32_t>(kRuntimeWorkerReaders)) return static_cast<uint32_t>(worker);
    return NV_RUNTIME_READER_LIFECYCLE;
}

int nv_plugin_runtime_callback_sources_admitted(void) {
    return g_runtime_first_image_published.load() && g_runtime_control_admission_open.load();
}

void nv_plugin_runtime_worker_reader_unregister(uint32_t worker) {
    if (worker >= kRuntimeWorkerReaders) return;
    std::lock_guard<std::mutex> lock(g_runtime_reader_registration_lock);
    /* The claim stays: the position keeps belonging to the thread that first took it. */
    g_runtime_readers[worker].registered.store(0);
}

void runtime_grace_period() {
    if (g_tls_runtime_reader_depth != 0)
        runtime_contract_violation(nullptr, "publisher attempted a grace from a dispatch reader");
    wait_for_readers(0, kRuntimeReaderPositions);
}

void runtime_worker_grace() {
    if (g_tls_runtime_reader_depth != 0)
        runtime_contract_violation(nullptr, "publisher attempted a worker grace from a dispatch reader");
    wait_for_readers(0, kRuntimeWorkerReaders);
}

void nv_runtime_worker_packet_grace_internal(const void *capability) {
    if (g_tls_runtime_reader_depth != 0)
        runtime_contract_violation(nullptr, "publisher attempted a worker grace from a dispatch reader");
    if (!nv_app_registry_producer_capability_is_live_private(capability))
        runtime_contract_violation(nullptr, "worker grace without the live producer capability");
    runtime_worker_grace();
}

void runtime_readers_reset() {
    std::lock_guard<std::mutex> lock(g_runtime_reader_registration_lock);
    for (runtime_reader_position &p : g_runtime_readers) {
        p.online.store(0);
        p.registered.store(0);
        p.epoch.store(0);
        p.thread.store(pthread_t{});
    }
    for (uint32_t i = 0; i < kRuntimeWorkerReaders; i++) {
        g_runtime_worker_initialized[i].store(false);
        g_runtime_worker_reader_claimed[i].store(false);
    }
    g_runtime_nonworker_readers_registered.store(false);
    g_active_runtime_snapshot.store(nullptr);
    g_runtime_first_image_published.store(false);
    g_runtime_control_admission_open.store(false);
    g_runtime_control_callbacks_inflight.store(0);
    g_runtime_reader_epoch.store(1);
}

int runtime_register_nonworker_readers() {
    std::lock_guard<std::mutex> lock(g_runtime_reader_registration_lock);
    for (uint32_t i = kRuntimeFirstNonWorkerReader; i < kRuntimeReaderPositions; i++)
        if (g_runtime_readers[i].registered.load()) return -1;
    for (uint32_t i = kRuntimeFirstNonWorkerReader; i < kRuntimeReaderPositions; i++) {
        g_runtime_readers[i].thread.store(pthread_self());
        g_runtime_readers[i].registered.store(1);
    }
    g_runtime_nonworker_readers_registered.store(true);
    return 0;
}

void runtime_release_nonworker_readers() {
    std::lock_guard<std::mutex> lock(g_runtime_reader_registration_lock);
    if (!g_runtime_nonworker_readers_registered.load()) return;
    for (uint32_t i = kRuntimeFirstNonWorkerReader; i < kRuntimeReaderPositions; i++)
        if (g_runtime_readers[i].registered.load() && !owned_by_caller(g_runtime_readers[i]))
            runtime_contract_violation(nullptr, "non-worker dispatch reader cleanup changed thread");
    for (uint32_t i = kRuntimeFirstNonWorkerReader; i < kRuntimeReaderPositions; i++) {
        g_runtime_readers[i].registered.store(0);
        g_runtime_readers[i].thread.store(pthread_t{});
    }
    g_runtime_nonworker_readers_registered.store(false);
}

int runtime_worker_reader_claim(uint32_t worker) {
    if (worker >= kRuntimeWorkerReaders) return -1;
    std::lock_guard<std::mutex> lock(g_runtime_reader_registration_lock);
    runtime_reader_position &p = g_runtime_readers[worker];
    if (p.registered.load()) return owned_by_caller(p) ? 0 : -1;
    if (g_runtime_worker_reader_claimed[worker].load() && !owned_by_caller(p)) return -1;
    p.thread.store(pthread_self());
    g_runtime_worker_reader_claimed[worker].store(true);
    p.registered.store(1);
    return 0;
}

void runtime_readers_check_quiet() {
    std::lock_guard<std::mutex> lock(g_runtime_reader_registration_lock);
    const bool nonworkers = g_runtime_nonworker_readers_registered.load();
    for (uint32_t i = 0; i < kRuntimeReaderPositions; i++) {
        const runtime_reader_position &p = g_runtime_readers[i];
        bool live = p.online.load() != 0;
        if (i < kRuntimeWorkerReaders)
            live = live || p.registered.load() != 0;
        else
            live = live || (p.registered.load() != 0) != nonworkers || (nonworkers && !owned_by_caller(p));
        if (live) runtime_contract_violation(nullptr, "dispatch source remained live at cleanup");
    }
}
