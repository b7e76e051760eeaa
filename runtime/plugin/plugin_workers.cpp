/*
 * Per-worker thread state of the plug-ins. Every thread_init that succeeded is recorded with
 * its worker so that clean-up, or a failure part way, runs exactly the matching
 * thread_cleanup hooks, newest first. Workers clean up together: the hooks run once the last
 * initialised worker asked for it, on that worker's thread.
 */
#include <mutex>

#include "base/log_line.h"
#include "dispatch_image.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_rt.h"
#include "plugin/plugin_host.h"
#include "plugin/plugin_registry.h"
#include "runtime_context.h"
#include "runtime_readers.h"

namespace {

std::atomic<bool> g_runtime_worker_cleanup_requested[kRuntimeWorkerReaders];

void call_thread_cleanup(nv_plugin_entry *entry, uint32_t worker) {
    nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
    entry->descriptor->thread_cleanup(worker);
    nv_runtime_restore_current_plugin(previous);
}

/* Pops records down to height, cleaning up those whose bit is still set. */
void unwind_to(uint32_t height) {
    while (g_runtime_thread_success_count > height) {
        const runtime_thread_success record = g_runtime_thread_success[--g_runtime_thread_success_count];
        const uint32_t bit = 1u << record.worker;
        if ((record.entry->worker_init_mask & bit) == 0) continue;
        record.entry->worker_init_mask &= ~bit;
        if (record.entry->descriptor->thread_cleanup != nullptr) call_thread_cleanup(record.entry, record.worker);
    }
}

/* thread_init of entry for worker; thread lifecycle lock held. */
bool init_entry_on_worker(nv_plugin_entry *entry, uint32_t worker) {
    const uint32_t bit = 1u << worker;
    if ((entry->worker_init_mask & bit) != 0) return true;
    if (entry->descriptor->thread_init != nullptr) {
        nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
        const int result = entry->descriptor->thread_init(worker);
        nv_runtime_restore_current_plugin(previous);
        if (result < 0) {
            NV_LOG_ERR("engine", "Plugin %s thread_init failed for worker %u", entry->id, worker);
            return false;
        }
    }
    if (g_runtime_thread_success_count >= kThreadSuccessCapacity)
        runtime_contract_violation(entry, "thread-init success stack overflow");
    g_runtime_thread_success[g_runtime_thread_success_count++] = {entry, worker};
    entry->worker_init_mask |= bit;
    return true;
}

} /* namespace */

int nv_plugin_runtime_thread_init(uint32_t worker) {
    if (worker >= kRuntimeWorkerReaders) return -1;
    if (runtime_worker_reader_claim(worker) != 0) return -1;
    std::unique_lock<std::mutex> lock(g_runtime_thread_lifecycle_lock);
    if (!g_runtime_worker_initialized[worker].load()) {
        const uint32_t height = g_runtime_thread_success_count;
        for (uint32_t slot = 0; slot < g_runtime_registry_count; slot++) {
            nv_plugin_entry *entry = nv_plugin_get_registry(slot);
            if (entry == nullptr || !runtime_entry_is_on(entry)) continue;
            if (!init_entry_on_worker(entry, worker)) {
                unwind_to(height);
                lock.unlock();
                nv_plugin_runtime_worker_reader_unregister(worker);
                return -1;
            }
        }
        g_runtime_worker_initialized[worker].store(true);
    }
    return 0;
}

int nv_plugin_runtime_init_active_workers_for_entry(nv_plugin_entry *entry) {
    std::lock_guard<std::mutex> lock(g_runtime_thread_lifecycle_lock);
    const uint32_t height = g_runtime_thread_success_count;
    for (uint32_t worker = 0; worker < kRuntimeWorkerReaders; worker++) {
        if (!g_runtime_worker_initialized[worker].load()) continue;
        if (!init_entry_on_worker(entry, worker)) {
            unwind_to(height);
            return -1;
        }
    }
    return 0;
}

int nv_plugin_runtime_aux_thread_init(uint32_t *worker_out) {
    if (worker_out == nullptr) return -1;
    for (uint32_t worker = kRuntimeWorkerReaders; worker-- > 0;) {
        nv_set_thread_worker_id(static_cast<int32_t>(worker));
        if (nv_plugin_runtime_thread_init(worker) == 0) {
            *worker_out = worker;
            return 0;
        }
        nv_set_thread_worker_id(-1);
    }
    return -1;
}

void nv_plugin_runtime_thread_cleanup(uint32_t worker) {
    if (worker >= kRuntimeWorkerReaders) return;
    std::lock_guard<std::mutex> lock(g_runtime_thread_lifecycle_lock);
    if (!g_runtime_worker_initialized[worker].load()) return;
    g_runtime_worker_cleanup_requested[worker].store(true);
    for (uint32_t w = 0; w < kRuntimeWorkerReaders; w++)
        if (g_runtime_worker_initialized[w].load() && !g_runtime_worker_cleanup_requested[w].load()) return;
    runtime_thread_success_unwind_locked();
}

void runtime_thread_success_unwind_locked() {
    unwind_to(0);
    for (uint32_t w = 0; w < kRuntimeWorkerReaders; w++) {
        g_runtime_worker_initialized[w].store(false);
        g_runtime_worker_cleanup_requested[w].store(false);
    }
}

void runtime_thread_cleanup_entry(nv_plugin_entry *entry) {
    std::lock_guard<std::mutex> lock(g_runtime_thread_lifecycle_lock);
    uint32_t kept = 0;
    for (uint32_t i = g_runtime_thread_success_count; i-- > 0;) {
        const runtime_thread_success record = g_runtime_thread_success[i];
        if (record.entry != entry) continue;
        const uint32_t bit = 1u << record.worker;
        if ((entry->worker_init_mask & bit) != 0 && entry->descriptor->thread_cleanup != nullptr)
            call_thread_cleanup(entry, record.worker);
        entry->worker_init_mask &= ~bit;
    }
    for (uint32_t i = 0; i < g_runtime_thread_success_count; i++)
        if (g_runtime_thread_success[i].entry != entry) g_runtime_thread_success[kept++] = g_runtime_thread_success[i];
    g_runtime_thread_success_count = kept;
    entry->worker_init_mask = 0;
}
