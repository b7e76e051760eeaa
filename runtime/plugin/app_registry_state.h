#pragma once

/* State of the application registry shared by its reader and producer halves. */

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <pthread.h>

#include "nv/nv_app_registry.h"

struct app_reader_slot {
    std::atomic<bool> allocated{false};
    std::atomic<bool> online{false};
    std::atomic<bool> in_copy{false};
    std::atomic<pthread_t> owner{};
    std::atomic<pthread_t> online_thread{};
};

extern app_reader_slot g_readers[NV_APP_REGISTRY_MAX_READERS];
extern std::atomic<uint32_t> g_max_readers;
extern std::atomic<bool> g_initialized;
extern std::mutex g_lifecycle_lock;
extern std::mutex g_slot_lock;
/* Held by an open publication from its begin to its end; taken by online and copy admission. */
extern pthread_mutex_t g_admission_mutex;

extern std::atomic<const nv_app_view *> g_active_view;
extern std::atomic<const nv_app_category_view *> g_active_category;
extern std::atomic<uint64_t> g_publication_epoch;

/* Whether id is reserved and the bytes are exactly its built-in name. */
bool app_registry_is_reserved_name(uint16_t id, const char *bytes, size_t length);

/* Logs one ERR line and ends the process: a caller broke the registry's protocol. */
[[noreturn]] void app_registry_violation(const char *reason);

/* Issues the producer capability: once per process, only while the registry is initialised;
 * null otherwise. Acquisition adds the check of the calling plug-in. */
const void *app_registry_issue_producer_capability();

/* Producer state cleared by initialisation, and whether shutdown finds it quiet. */
void app_registry_reset_producer_state();
bool app_registry_producer_quiet();
