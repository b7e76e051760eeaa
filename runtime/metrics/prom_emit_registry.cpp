/*
 * Emit callbacks by owner: the plug-in runtime registers one per process-state plug-in, and
 * other code may add its own owners. The renderer holds the read lock for the whole callback
 * section, so a callback must not register or unregister.
 */
#include "metrics/prom_emit_registry.h"

#include <pthread.h>

#include <cstring>

#include "base/log_line.h"

namespace {

#define NV_PROM_EMIT_ENTRIES 128

struct prom_emit_entry {
    bool in_use;
    char owner[NV_PROM_OWNER_BYTES];
    nv_prom_emit_cb callback;
    void *user_data;
};

prom_emit_entry g_prometheus_emit_entries[NV_PROM_EMIT_ENTRIES];
pthread_rwlock_t g_prometheus_emit_lock = PTHREAD_RWLOCK_INITIALIZER;

} /* namespace */

int nv_runtime_register_prometheus_emit_cb(const char *owner, nv_prom_emit_cb callback, void *user_data) {
    if (owner == nullptr || owner[0] == '\0' || callback == nullptr) {
        NV_LOG_ERR("prometheus", "invalid plugin metric callback registration");
        return -1;
    }
    if (std::strlen(owner) >= NV_PROM_OWNER_BYTES) {
        NV_LOG_ERR("prometheus", "plugin metric callback owner id too long: %s", owner);
        return -1;
    }
    if (pthread_rwlock_wrlock(&g_prometheus_emit_lock) != 0) return -1;
    prom_emit_entry *free_entry = nullptr;
    for (prom_emit_entry &e : g_prometheus_emit_entries) {
        if (e.in_use && std::strcmp(e.owner, owner) == 0) {
            pthread_rwlock_unlock(&g_prometheus_emit_lock);
            NV_LOG_ERR("prometheus", "duplicate plugin metric callback owner: %s", owner);
            return -1;
        }
        if (!e.in_use && free_entry == nullptr) free_entry = &e;
    }
    if (free_entry == nullptr) {
        pthread_rwlock_unlock(&g_prometheus_emit_lock);
        NV_LOG_ERR("prometheus", "plugin metric callback registry full");
        return -1;
    }
    std::strcpy(free_entry->owner, owner);
    free_entry->callback = callback;
    free_entry->user_data = user_data;
    free_entry->in_use = true;
    pthread_rwlock_unlock(&g_prometheus_emit_lock);
    return 0;
}

int nv_runtime_unregister_prometheus_emit_cb(const char *owner) {
    if (pthread_rwlock_wrlock(&g_prometheus_emit_lock) != 0) return -1;
    for (prom_emit_entry &e : g_prometheus_emit_entries) {
        if (!e.in_use || owner == nullptr || std::strcmp(e.owner, owner) != 0) continue;
        e = prom_emit_entry{};
    }
    pthread_rwlock_unlock(&g_prometheus_emit_lock);
    return 0;
}

void prom_run_emit_callbacks(nv_prom_writer *w) {
    if (pthread_rwlock_rdlock(&g_prometheus_emit_lock) != 0) return;
    prom_writer_clear_meta(w);
    for (const prom_emit_entry &e : g_prometheus_emit_entries) {
        if (!e.in_use || e.callback == nullptr) continue;
        prom_writer_set_owner(w, e.owner);
        e.callback(w, e.user_data);
    }
    pthread_rwlock_unlock(&g_prometheus_emit_lock);
}
