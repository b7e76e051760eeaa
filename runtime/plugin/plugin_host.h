#pragma once

/*
 * The plug-in host's shared state and steps: the lifecycle of the runtime, the bound flow
 * table, the success stacks that clean-up unwinds newest first, and the per-entry steps that
 * discovery, activation, workers, image publication and switches share.
 */

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "nv/nv_plugin_loader.h"

struct nv_flow_table;

enum class runtime_lifecycle { fresh, discovered, activated, running };
runtime_lifecycle runtime_state();

extern std::atomic<nv_flow_table *> g_runtime_flow_table;
extern uint32_t g_runtime_registry_high_water;
extern uint32_t g_runtime_next_registry_index;
extern std::atomic<bool> g_runtime_discovered;
extern std::atomic<bool> g_runtime_activated;
extern bool g_runtime_process_state_ready;
extern bool g_runtime_app_registry_started_here;

/* Success stacks. */
struct runtime_thread_success {
    nv_plugin_entry *entry;
    uint32_t worker;
};
constexpr uint32_t kThreadSuccessCapacity = 2032;
extern nv_plugin_entry *g_runtime_global_success[NV_PLUGIN_REGISTRY_CAPACITY];
extern uint32_t g_runtime_global_success_count;
extern nv_plugin_entry *g_runtime_process_success[NV_PLUGIN_REGISTRY_CAPACITY];
extern uint32_t g_runtime_process_success_count;
extern runtime_thread_success g_runtime_thread_success[kThreadSuccessCapacity];
extern uint32_t g_runtime_thread_success_count;
extern nv_plugin_entry *g_runtime_catalog_success[NV_PLUGIN_REGISTRY_CAPACITY];
extern uint32_t g_runtime_catalog_success_count;
extern nv_plugin_entry *g_runtime_prometheus_success[NV_PLUGIN_REGISTRY_CAPACITY];
extern uint32_t g_runtime_prometheus_success_count;

/* Back to a fresh runtime's registry, stacks, images and readers (nothing is unloaded). */
void runtime_forget_host_state();
/* Releases the application-registry control slot; it must be the calling thread's, offline. */
void runtime_release_app_registry_control_slot();

/* Entries in use, sorted by id (byte order); returns how many. */
uint32_t runtime_entries_by_id(nv_plugin_entry **out);

/* Activates one entry with its configuration (null for none); with run_config_update an
 * initialised entry takes the configuration through config_update. 0 or -1 (last_error set). */
int runtime_activate_entry(nv_plugin_entry *entry, const char *config_json, bool run_config_update);
/* global_init of entry with the application registry reachable; 0 or -1. */
int runtime_activate_with_app_registry(nv_plugin_entry *entry, const char *config_json);
/* global_cleanup of entry and what it undoes. */
void runtime_global_cleanup_entry(nv_plugin_entry *entry);
/* Pops the global-init stack down to height, cleaning up each popped entry. */
void runtime_global_success_unwind(uint32_t height);
/* Removes entry from the global-init stack; true when it was there. */
bool runtime_global_success_remove(nv_plugin_entry *entry);

/* The process-state check of a configuration: 0 accepted (or nothing to check), -1 rejected
 * (last_error holds the plug-in's reason) or not checkable. */
int runtime_validate_generic_process_config(nv_plugin_entry *entry, const char *config_json);

/* A configuration rejection names its reason in lower-case letters, digits and underscores. */
bool runtime_rejection_reason_valid(const nv_plugin_config_rejection &rejection);

/* config_update of a pooled plug-in with a grace period before its replaced state is freed;
 * 0, or -1 when it rejected (last_error holds its reason) or cannot take updates. */
int runtime_update_generic_config(nv_plugin_entry *entry, const char *config_json);

/* thread_init of entry on every initialised worker, on the calling thread; 0, or -1 after
 * undoing what this call initialised. */
int nv_plugin_runtime_init_active_workers_for_entry(nv_plugin_entry *entry);
/* thread_cleanup of entry for every worker it initialised, newest first, and its records
 * dropped from the thread-init stack. */
void runtime_thread_cleanup_entry(nv_plugin_entry *entry);
/* Pops the whole thread-init stack (thread_cleanup where the bit is still set) and clears the
 * worker marks; thread lifecycle lock held. */
void runtime_thread_success_unwind_locked();

/* Formats into a caller's buffer (nothing for a null buffer or size 0). */
void runtime_format_error(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
