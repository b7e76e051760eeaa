/*
 * The calling thread's runtime context and the scopes that set it: current plug-in,
 * configuration reader sections and transactions, the global-init scope and the
 * application-registry control reader.
 */
#include <cstring>

#include "nv/nv_reclaim.h"
#include "runtime_context.h"
#include "runtime_readers.h"
#include "runtime_seams.h"

NV_RUNTIME_TLS int32_t g_tls_runtime_reader_depth = 0;
NV_RUNTIME_TLS const nv_runtime_snapshot *g_tls_runtime_snapshot = nullptr;
NV_RUNTIME_TLS int32_t g_tls_runtime_reader_slot = -1;
NV_RUNTIME_TLS nv_plugin_entry *g_tls_current_plugin = nullptr;
NV_RUNTIME_TLS int32_t g_tls_config_callback = 0;
NV_RUNTIME_TLS nv_plugin_entry *g_tls_config_update_entry = nullptr;
NV_RUNTIME_TLS uint32_t g_tls_config_transaction_depth = 0;
NV_RUNTIME_TLS uint32_t g_tls_config_reader_depth = 0;
NV_RUNTIME_TLS int32_t g_tls_app_registry_control_online = 0;
NV_RUNTIME_TLS nv_plugin_entry *g_tls_global_init_plugin = nullptr;

std::atomic<int32_t> g_runtime_app_registry_control_slot{-1};
std::atomic<pthread_t> g_runtime_app_registry_control_thread{};
std::atomic<bool> g_runtime_app_registry_control_thread_bound{false};

void runtime_clear_thread_context() {
    g_tls_runtime_reader_depth = 0;
    g_tls_runtime_snapshot = nullptr;
    g_tls_runtime_reader_slot = -1;
    g_tls_current_plugin = nullptr;
    g_tls_config_callback = 0;
    g_tls_config_update_entry = nullptr;
    g_tls_config_transaction_depth = 0;
    g_tls_config_reader_depth = 0;
    g_tls_app_registry_control_online = 0;
    g_tls_global_init_plugin = nullptr;
}

bool runtime_thread_context_empty() {
    return g_tls_runtime_reader_depth == 0 && g_tls_runtime_snapshot == nullptr && g_tls_runtime_reader_slot == -1 &&
           g_tls_config_callback == 0 && g_tls_config_update_entry == nullptr && g_tls_config_reader_depth == 0 &&
           g_tls_config_transaction_depth == 0 && g_tls_app_registry_control_online == 0 &&
           g_tls_current_plugin == nullptr && g_tls_global_init_plugin == nullptr;
}

/* ---- Configuration scopes ---- */

void nv_plugin_runtime_config_reader_lock(void) {
    if (g_tls_runtime_reader_depth != 0 || g_tls_config_callback != 0 || g_tls_config_transaction_depth != 0 ||
        g_tls_config_reader_depth == kRuntimeScopeMaxDepth)
        runtime_contract_violation(g_tls_current_plugin, "invalid config-reader callback context");
    if (g_tls_config_reader_depth == 0) g_runtime_config_update_lock.lock();
    g_tls_config_reader_depth++;
}

void nv_plugin_runtime_config_reader_unlock(void) {
    if (g_tls_config_reader_depth == 0)
        runtime_contract_violation(nullptr, "config-reader unlock without matching lock");
    if (--g_tls_config_reader_depth == 0) g_runtime_config_update_lock.unlock();
}

void nv_plugin_runtime_config_transaction_begin(void) {
    if (g_tls_runtime_reader_depth != 0 || g_tls_config_callback != 0 || g_tls_config_reader_depth != 0 ||
        g_tls_config_transaction_depth == kRuntimeScopeMaxDepth)
        runtime_contract_violation(g_tls_current_plugin, "config transaction entered from a plugin callback");
    if (g_tls_config_transaction_depth++ != 0) return;
    /* Counted first: a deferred free that tries to open a configuration scope now meets
     * the transaction and is refused instead of waiting on the lock held here. */
    g_runtime_config_update_lock.lock();
    nv_reclaim_queue_close_admission_and_drain();
}

void nv_plugin_runtime_config_transaction_end(void) {
    if (g_tls_config_transaction_depth == 0 || g_tls_config_callback != 0 || g_tls_runtime_reader_depth != 0 ||
        g_tls_config_reader_depth != 0)
        runtime_contract_violation(nullptr, "invalid config transaction end context");
    if (--g_tls_config_transaction_depth != 0) return;
    nv_reclaim_queue_open_admission();
    g_runtime_config_update_lock.unlock();
}

/* ---- Context queries ---- */

int nv_plugin_runtime_engine_control_call_allowed(void) { return runtime_thread_context_empty(); }

int nv_plugin_runtime_engine_control_acquire_allowed(void) {
    if (!runtime_thread_context_empty() || runtime_registry_has_plugins() || runtime_flow_table_bound()) return 0;
    for (const runtime_reader_position &p : g_runtime_readers)
        if (p.registered.load() != 0 || p.online.load() != 0) return 0;
    return 1;
}

int nv_plugin_runtime_pcap_reader_is_offline_on_current_thread(void) {
    const runtime_reader_position &p = g_runtime_readers[0];
    return runtime_thread_context_empty() && p.registered.load() != 0 &&
           pthread_equal(p.thread.load(), pthread_self()) != 0 && p.online.load() == 0;
}

/* ---- Current plug-in ---- */

nv_plugin_entry *nv_runtime_current_plugin(void) { return g_tls_current_plugin; }

nv_plugin_entry *nv_runtime_set_current_plugin_for_call(nv_plugin_entry *entry) {
    nv_plugin_entry *previous = g_tls_current_plugin;
    g_tls_current_plugin = entry;
    return previous;
}

void nv_runtime_restore_current_plugin(nv_plugin_entry *previous) { g_tls_current_plugin = previous; }

/* ---- Global-init scope ---- */

void nv_plugin_runtime_global_init_scope_begin(nv_plugin_entry *entry) {
    if (entry == nullptr || entry != g_tls_current_plugin || g_tls_global_init_plugin != nullptr)
        runtime_contract_violation(g_tls_current_plugin, "invalid global-init callback scope begin");
    g_tls_global_init_plugin = entry;
}

void nv_plugin_runtime_global_init_scope_end(nv_plugin_entry *entry) {
    if (entry == nullptr || entry != g_tls_global_init_plugin || entry != g_tls_current_plugin)
        runtime_contract_violation(g_tls_current_plugin, "invalid global-init callback scope end");
    g_tls_global_init_plugin = nullptr;
}

int nv_runtime_in_signatures_global_init_internal(void) {
    nv_plugin_entry *entry = g_tls_global_init_plugin;
    if (entry == nullptr || entry != g_tls_current_plugin) return 0;
    const char *id = runtime_entry_id(entry);
    const char *descriptor_id = runtime_entry_descriptor_id(entry);
    return id != nullptr && descriptor_id != nullptr && std::strcmp(id, "signatures") == 0 &&
           std::strcmp(descriptor_id, "signatures") == 0;
}

/* ---- Application-registry control reader ---- */

namespace {

bool control_slot_bound_to_caller(int32_t slot) {
    return slot >= 0 && g_runtime_app_registry_control_thread_bound.load() &&
           pthread_equal(g_runtime_app_registry_control_thread.load(), pthread_self()) != 0;
}

} /* namespace */

int nv_plugin_runtime_app_registry_control_begin(void) {
    const int32_t slot = g_runtime_app_registry_control_slot.load();
    if (!control_slot_bound_to_caller(slot) || g_tls_app_registry_control_online != 0) return -1;
    nv_app_registry_thread_online(slot);
    g_tls_app_registry_control_online = 1;
    return 0;
}

void nv_plugin_runtime_app_registry_control_end(void) {
    const int32_t slot = g_runtime_app_registry_control_slot.load();
    if (g_tls_app_registry_control_online == 0 || !control_slot_bound_to_caller(slot))
        runtime_contract_violation(g_tls_current_plugin, "invalid app-registry control reader end");
    nv_app_registry_thread_offline(slot);
    g_tls_app_registry_control_online = 0;
}
