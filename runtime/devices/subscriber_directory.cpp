/*
 * The directory's life and the steps every operation shares: sizing and building the pools
 * from the configuration, admission under the operation limit, pinning the current snapshot
 * and the lifetime fields that change after publication.
 */
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/log_line.h"
#include "nv/nv_oui.h"
#include "nv/rte_eal.h"
#include "subscriber_state.h"
#include "text_limits.h"

subscriber_settings g_subscriber_settings;
std::atomic<uint64_t> g_directory_root{0};
std::atomic<uint32_t> g_operations{0};
uint32_t g_operation_limit = 0;
std::atomic<uint64_t> g_caller_rejected{0};
std::atomic<uint64_t> g_storage_rejected{0};
std::atomic<uint64_t> g_allocated_bytes{0};
std::atomic<uint64_t> g_observation{0};
std::atomic<uint64_t> g_generation{0};
std::atomic<int64_t> g_cached_now_sec{0};
std::atomic<uint64_t> g_local_binding{0};
std::atomic<uint64_t> g_enrichment_hits{0};
std::atomic<uint64_t> g_enrichment_misses{0};

namespace {

directory_pair *g_pair_area = nullptr;

void teardown_lifetime(lifetime_record *lifetime) {
    const uint64_t revision = lifetime->current_revision.exchange(0);
    if (revision != 0) pool_release(g_revision_pool, revision);
}

void teardown_snapshot(directory_snapshot *snapshot) {
    for (uint32_t i = 0; i < g_subscriber_settings.max_entries; i++) {
        directory_pair &pair = snapshot->pairs[i];
        if (pair.lifetime != 0) pool_release(g_lifetime_pool, pair.lifetime);
        if (pair.revision != 0) pool_release(g_revision_pool, pair.revision);
        pair = {0, 0};
    }
}

/* A number member of section, or fallback when absent or not a number. */
double number_or(const cJSON *section, const char *key, double fallback) {
    const cJSON *value = cJSON_GetObjectItemCaseSensitive(section, key);
    return cJSON_IsNumber(value) ? value->valuedouble : fallback;
}

uint32_t capped(double value, uint32_t cap, uint32_t fallback) {
    if (!(value > 0)) return fallback;
    return value > cap ? cap : static_cast<uint32_t>(value);
}

template <typename T> bool allocate(T *&out, uint64_t count) {
    out = static_cast<T *>(std::calloc(count, sizeof(T)));
    if (out == nullptr) return false;
    g_allocated_bytes.fetch_add(count * sizeof(T));
    return true;
}

void free_everything() {
    std::free(g_lifetime_pool.slots);
    std::free(g_revision_pool.slots);
    std::free(g_directory_pool.slots);
    std::free(g_pair_area);
    std::free(g_subscriber_settings.table);
    g_lifetime_pool.slots = nullptr;
    g_revision_pool.slots = nullptr;
    g_directory_pool.slots = nullptr;
    g_pair_area = nullptr;
    g_lifetime_pool.capacity = g_revision_pool.capacity = g_directory_pool.capacity = 0;
    g_subscriber_settings = {};
    g_directory_root.store(0);
    g_operation_limit = 0;
    g_allocated_bytes.store(0);
}

void reset_state() {
    free_everything();
    g_local_binding.store(0);
    host_addresses_clear();
    g_generation.store(0);
    g_observation.store(0);
    g_operations.store(0);
    g_caller_rejected.store(0);
    g_storage_rejected.store(0);
    g_enrichment_hits.store(0);
    g_enrichment_misses.store(0);
    reconciliation_reset();
}

int build(const cJSON *root) {
    const cJSON *section = cJSON_GetObjectItemCaseSensitive(root, "subscriber");
    const cJSON *engine = cJSON_GetObjectItemCaseSensitive(root, "engine");
    const cJSON *flow_table = cJSON_GetObjectItemCaseSensitive(root, "flow_table");
    const cJSON *flow_logger = cJSON_GetObjectItemCaseSensitive(root, "flow_logger");
    subscriber_settings settings{};
    settings.max_entries = capped(number_or(section, "max_entries", 0), 65534, 256);
    settings.name_max_len = capped(number_or(section, "name_max_len", 0), 64, 32);
    settings.device_max_len = capped(number_or(section, "device_max_len", 0), 64, 32);
    const double flows_value = number_or(flow_table, "max_flows", 0);
    const uint64_t flows = flows_value > 0 ? static_cast<uint64_t>(flows_value) : 65536;
    const double ring_value = number_or(flow_logger, "ring_size", 0);
    const uint64_t ring = ring_value > 0 ? static_cast<uint64_t>(ring_value) : 2048;
    const double workers = number_or(engine, "workers", 1);
    if (!(workers >= 1 && workers <= 63)) return -1;

    const uint32_t lcores = rte_lcore_count();
    const uint64_t callers = std::max<uint64_t>(lcores >= 2 ? lcores - 1 : 1, static_cast<uint64_t>(workers)) + 4;
    const uint64_t m = std::min<uint32_t>(std::max<uint32_t>(lcores, 1), 64);
    const uint64_t snapshots = 2 * callers + 2;
    const uint64_t o = snapshots * settings.max_entries + 2 * callers;
    const cJSON *local = cJSON_GetObjectItemCaseSensitive(section, "local");
    const uint64_t local_count = local != nullptr ? 1 : 0;
    const uint64_t lifetimes = o + flows + m * ring + local_count;
    const uint64_t revisions = 2 * o + flows + m * ring + local_count + 1;
    if (lifetimes < 1 || lifetimes > kStateBusy - 1 || revisions < 1 || revisions > kStateBusy - 1) return -1;

    if (!allocate(g_lifetime_pool.slots, lifetimes) || !allocate(g_revision_pool.slots, revisions) ||
        !allocate(g_directory_pool.slots, snapshots) || !allocate(g_pair_area, snapshots * settings.max_entries) ||
        !allocate(settings.table, settings.max_entries))
        return -1;
    g_lifetime_pool.capacity = static_cast<uint32_t>(lifetimes);
    g_revision_pool.capacity = static_cast<uint32_t>(revisions);
    g_directory_pool.capacity = static_cast<uint32_t>(snapshots);
    g_lifetime_pool.teardown = teardown_lifetime;
    g_revision_pool.teardown = nullptr;
    g_directory_pool.teardown = teardown_snapshot;
    for (uint64_t i = 0; i < snapshots; i++) g_directory_pool.slots[i].pairs = g_pair_area + i * settings.max_entries;
    g_operation_limit = static_cast<uint32_t>(callers);
    g_subscriber_settings = settings;

    const uint64_t first = pool_reserve(g_directory_pool);
    if (first == 0) return -1;
    g_directory_pool.at(first)->version = 0;
    g_directory_pool.at(first)->occupied = 0;
    pool_publish(g_directory_pool, first);
    g_directory_root.store(first);
    g_cached_now_sec.store(static_cast<int64_t>(nv_subscriber_now_sec()));

    const cJSON *oui = cJSON_GetObjectItemCaseSensitive(section, "oui_db");
    if (nv_oui_init(cJSON_IsString(oui) ? oui->valuestring : nullptr) != 0) return -1;
    if (local != nullptr) {
        if (!cJSON_IsObject(local)) {
            NV_LOG_ERR("engine", "subscriber: local must be an object");
            return -1;
        }
        if (local_identity_init(root, local) != 0) return -1;
    }
    NV_LOG_INFO("engine", "subscriber: initialized max=%u callers=%u snapshots=%u memory=%llu bytes",
                settings.max_entries, g_operation_limit, static_cast<unsigned>(snapshots),
                static_cast<unsigned long long>(g_allocated_bytes.load()));
    return 0;
}

} /* namespace */

bool directory_initialised() { return g_subscriber_settings.table != nullptr; }

bool operation_begin() {
    uint32_t current = g_operations.load();
    do {
        if (current >= g_operation_limit) {
            g_caller_rejected.fetch_add(1);
            return false;
        }
    } while (!g_operations.compare_exchange_weak(current, current + 1));
    return true;
}

void operation_end() { g_operations.fetch_sub(1); }

uint64_t snapshot_pin() {
    for (;;) {
        const uint64_t root = g_directory_root.load(std::memory_order_acquire);
        if (root == 0) return 0;
        if (pool_retain(g_directory_pool, root)) return root;
    }
}

int64_t snapshot_find(const directory_snapshot *snapshot, uint32_t address) {
    for (uint32_t i = 0; i < g_subscriber_settings.max_entries; i++) {
        const lifetime_record *lifetime = g_lifetime_pool.at(snapshot->pairs[i].lifetime);
        if (lifetime != nullptr && lifetime->address == address) return i;
    }
    return -1;
}

void atomic_raise(std::atomic<uint64_t> &value, uint64_t target) {
    uint64_t current = value.load();
    while (current < target && !value.compare_exchange_weak(current, target)) {
    }
}

void atomic_raise_signed(std::atomic<int64_t> &value, int64_t target) {
    int64_t current = value.load();
    while (current < target && !value.compare_exchange_weak(current, target)) {
    }
}

void directory_clock_raise(int64_t now) {
    if (now >= 0) atomic_raise_signed(g_cached_now_sec, now);
}

uint64_t next_observation() {
    uint64_t current = g_observation.load();
    do {
        if (current >= ~0ull - 1) {
            g_storage_rejected.fetch_add(1);
            return 0;
        }
    } while (!g_observation.compare_exchange_weak(current, current + 1));
    return current + 1;
}

bool lifetime_expired(const lifetime_record *lifetime) {
    return (static_cast<uint64_t>(lifetime->last_seen.load(std::memory_order_acquire)) & kExpiredBit) != 0;
}

bool lifetime_touch(lifetime_record *lifetime) {
    const int64_t now = g_cached_now_sec.load();
    int64_t seen = lifetime->last_seen.load();
    for (;;) {
        if ((static_cast<uint64_t>(seen) & kExpiredBit) != 0) return false;
        if (seen >= now || lifetime->last_seen.compare_exchange_weak(seen, now)) return true;
    }
}

void lifetime_accept_revision(lifetime_record *lifetime, uint64_t revision) {
    const revision_record *offered = g_revision_pool.at(revision);
    if (lifetime == nullptr || offered == nullptr) return;
    for (;;) {
        uint64_t held = lifetime->current_revision.load(std::memory_order_acquire);
        const revision_record *current = g_revision_pool.at(held);
        if (current != nullptr && current->directory_version >= offered->directory_version) return;
        if (!pool_retain(g_revision_pool, revision)) return;
        if (lifetime->current_revision.compare_exchange_strong(held, revision)) {
            if (held != 0) pool_release(g_revision_pool, held);
            return;
        }
        pool_release(g_revision_pool, revision);
    }
}

uint64_t nv_subscriber_now_sec(void) {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    return static_cast<uint64_t>(now.tv_sec);
}

int nv_subscriber_init(const cJSON *root) {
    nv_subscriber_cleanup();
    reset_state();
    if (build(root) == 0) return 0;
    nv_subscriber_cleanup();
    return -1;
}

void nv_subscriber_cleanup(void) {
    nv_subscriber_maintenance_stop();
    reconciliation_reset();
    local_identity_drop();
    host_addresses_clear();
    nv_oui_cleanup();
    free_everything();
}

int nv_subscriber_publish(uint32_t address, const uint8_t mac[6], uint8_t source, const char *name, const char *hint,
                          uint64_t *receipt) {
    return directory_edit({edit_kind::publish, address, mac, source, name, hint, 0, receipt, nullptr});
}

int nv_subscriber_update(uint32_t address, const uint8_t mac[6], uint8_t source, const char *name, const char *hint) {
    return directory_edit({edit_kind::publish, address, mac, source, name, hint, 0, nullptr, nullptr});
}

bool nv_subscriber_set_name(uint32_t address, const char *name) {
    if (name == nullptr) return false;
    char checked[64];
    copy_limited_utf8(checked, name, 63);
    if (checked[0] == '\0' && name[0] != '\0') return false;
    return directory_edit({edit_kind::rename, address, nullptr, 0, name, nullptr, 0, nullptr, nullptr}) == kEditDone;
}

bool nv_subscriber_clear_name(uint32_t address) {
    return directory_edit({edit_kind::clear_name, address, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr}) ==
           kEditDone;
}

int nv_subscriber_remove(uint32_t address) {
    return directory_edit({edit_kind::remove, address, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr});
}

bool nv_subscriber_remove_if_current(uint32_t address, uint64_t receipt) {
    return receipt != 0 &&
           directory_edit({edit_kind::remove, address, nullptr, 0, nullptr, nullptr, receipt, nullptr, nullptr}) ==
               kEditDone;
}
