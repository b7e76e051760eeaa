/*
 * The process-wide table of back-end types. Registration is expected at start-up but may
 * race with lookups from other threads, so the entries and the count are published with
 * release stores and read with acquire loads; a writer mutex keeps two registrations from
 * claiming the same place.
 */
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "flowlog/backends/builtin_backends.h"
#include "nv/nv_flowlog_backend.h"

namespace {

std::atomic<const nv_backend_type *> g_types[NV_BACKEND_MAX_TYPES];
std::atomic<size_t> g_count{0};
std::mutex g_register_mutex;

const nv_backend_type *find_registered(const char *name) {
    size_t count = g_count.load(std::memory_order_acquire);
    for (size_t i = 0; i < count; i++) {
        const nv_backend_type *type = g_types[i].load(std::memory_order_acquire);
        if (type != nullptr && std::strcmp(type->name, name) == 0) return type;
    }
    return nullptr;
}

/* Built-in types in their registration order. Types whose back end is not part of this
 * build are simply absent; the order of those present is kept. */
const nv_backend_type *const kBuiltins[] = {
    &nv_backend_type_csv,  &nv_backend_type_json,   &nv_backend_type_toon,    &nv_backend_type_stdout,
    &nv_backend_type_nats, &nv_backend_type_sqlite, &nv_backend_type_parquet,
};

} /* namespace */

int nv_backend_register(const nv_backend_type *type) {
    if (type == nullptr || type->name == nullptr) return -1;
    std::lock_guard<std::mutex> lock(g_register_mutex);
    if (find_registered(type->name) != nullptr) return 0;
    size_t count = g_count.load(std::memory_order_relaxed);
    if (count >= NV_BACKEND_MAX_TYPES) {
        std::fprintf(stderr, "nv_backend_register: too many backend types\n");
        return -1;
    }
    g_types[count].store(type, std::memory_order_release);
    g_count.store(count + 1, std::memory_order_release);
    return 0;
}

void nv_backend_register_builtins(void) {
    for (const nv_backend_type *type : kBuiltins) {
        if (nv_backend_find(type->name) != nullptr) continue;
        nv_backend_register(type);
    }
}

const nv_backend_type *nv_backend_find(const char *name) {
    if (name == nullptr) return nullptr;
    return find_registered(name);
}

size_t nv_backend_list(const nv_backend_type **types, size_t max) {
    if (types == nullptr) return 0;
    size_t count = g_count.load(std::memory_order_acquire);
    size_t copied = 0;
    for (size_t i = 0; i < count && copied < max; i++) types[copied++] = g_types[i].load(std::memory_order_acquire);
    return copied;
}
