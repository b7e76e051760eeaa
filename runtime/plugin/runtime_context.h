#pragma once

/*
 * What the calling thread is doing inside the plug-in runtime. Each entry into plug-in code
 * records itself here so calls back into the runtime are attributed and checked; no
 * synchronisation is needed since only the owning thread touches them.
 */

#include <cstdint>

struct nv_plugin_entry;
struct nv_runtime_snapshot;

/* Read on every packet: keep the access a plain offset from the thread pointer. */
#define NV_RUNTIME_TLS __attribute__((tls_model("initial-exec"))) thread_local

extern NV_RUNTIME_TLS int32_t g_tls_runtime_reader_depth;
extern NV_RUNTIME_TLS const nv_runtime_snapshot *g_tls_runtime_snapshot;
extern NV_RUNTIME_TLS int32_t g_tls_runtime_reader_slot;
extern NV_RUNTIME_TLS nv_plugin_entry *g_tls_current_plugin;
/* 1 while a configuration-update or process-state validation callback runs, 2 while a
 * reclaim callback runs. */
extern NV_RUNTIME_TLS int32_t g_tls_config_callback;
extern NV_RUNTIME_TLS nv_plugin_entry *g_tls_config_update_entry;
extern NV_RUNTIME_TLS uint32_t g_tls_config_transaction_depth;
extern NV_RUNTIME_TLS uint32_t g_tls_config_reader_depth;
extern NV_RUNTIME_TLS int32_t g_tls_app_registry_control_online;
extern NV_RUNTIME_TLS nv_plugin_entry *g_tls_global_init_plugin;

/* Nesting limit of the recursive configuration scopes. */
constexpr uint32_t kRuntimeScopeMaxDepth = UINT32_MAX;

/* Back to the initial values (runtime reset and clean-up). */
void runtime_clear_thread_context();

/* 1 when the thread holds no runtime context at all. */
bool runtime_thread_context_empty();
