/*
 * Generic calls on one configured back end: creation from a configuration object and the
 * counted write and flush the logger thread goes through.
 */
#include <cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nv/nv_flowlog_backend.h"

nv_flowlog_backend *nv_backend_create(const cJSON *config) {
    const cJSON *type = cJSON_GetObjectItemCaseSensitive(config, "type");
    if (!cJSON_IsString(type) || type->valuestring == nullptr) {
        std::fprintf(stderr, "nv_backend_create: 'type' is required\n");
        return nullptr;
    }
    return nv_backend_create_type(type->valuestring, config);
}

nv_flowlog_backend *nv_backend_create_type(const char *name, const cJSON *config) {
    const nv_backend_type *type = nv_backend_find(name);
    if (type == nullptr) {
        std::fprintf(stderr, "nv_backend_create: unknown type '%s'\n", name != nullptr ? name : "(null)");
        return nullptr;
    }
    auto *backend = static_cast<nv_flowlog_backend *>(std::calloc(1, sizeof(nv_flowlog_backend)));
    if (backend == nullptr) return nullptr;
    backend->type = type;
    backend->active = 1;
    std::snprintf(backend->name, sizeof backend->name, "%s", type->name);
    void *state = nullptr;
    if (type->init == nullptr || type->init(config, &state) != 0) {
        std::fprintf(stderr, "nv_backend_create: init failed for '%s'\n", type->name);
        std::free(backend);
        return nullptr;
    }
    backend->state = state;
    return backend;
}

int nv_backend_write(nv_flowlog_backend *backend, const nv_flowlog_record *record, const nv_flowlog_names *names) {
    if (backend == nullptr || record == nullptr || names == nullptr || !backend->active) return NV_BACKEND_EWRITE;
    /* A registered type without its required write fails every record rather than crashing the logger. */
    int rc = backend->type->write != nullptr ? backend->type->write(record, names, backend->state) : NV_BACKEND_EWRITE;
    if (rc == 0)
        backend->counters.records_written++;
    else
        backend->counters.write_failures++;
    return rc;
}

int nv_backend_flush(nv_flowlog_backend *backend) {
    if (backend == nullptr || !backend->active) return NV_BACKEND_EFLUSH;
    if (backend->type->flush == nullptr) return 0;
    int rc = backend->type->flush(backend->state);
    if (rc == 0)
        backend->counters.flushes++;
    else
        backend->counters.flush_failures++;
    return rc;
}

int nv_backend_last_error(nv_flowlog_backend *backend, int32_t *code, char *buf, size_t size, bool *reopen_advised) {
    if (backend == nullptr || backend->type->last_error == nullptr) return NV_BACKEND_EWRITE;
    return backend->type->last_error(backend->state, code, buf, size, reopen_advised);
}

int nv_backend_reopen(nv_flowlog_backend *backend) {
    if (backend == nullptr || !backend->active || backend->type->reopen == nullptr) return 0;
    int rc = backend->type->reopen(backend->state);
    if (rc == 0) backend->counters.reopens++;
    return rc;
}

void nv_backend_destroy(nv_flowlog_backend *backend) {
    if (backend == nullptr) return;
    if (backend->type->destroy != nullptr) backend->type->destroy(backend->state);
    std::free(backend);
}

int nv_backend_get_stats(const nv_flowlog_backend *backend, nv_backend_stats *stats) {
    if (backend == nullptr || stats == nullptr) return NV_BACKEND_EWRITE;
    if (backend->type->get_stats != nullptr) {
        *stats = nv_backend_stats{};
        backend->type->get_stats(backend->state, stats);
    } else {
        *stats = backend->counters;
    }
    return 0;
}
