/*
 * Keeping the directory current: expiry of devices not seen for a day, static-lease
 * reconciliation with the module that registered its callbacks, and the thread that runs
 * both every 100 ms together with the host-address refresh once a second.
 */
#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "subscriber_state.h"

namespace {

constexpr int64_t kTimeToLive = 86400;

std::mutex g_maintenance_lock;
std::condition_variable g_maintenance_condition;
int g_maintenance_state = 0; /* 0 stopped, 1 running, 2 stopping */
bool g_maintenance_stop_requested = false;
std::thread g_maintenance_thread;
uint32_t g_maintenance_final_pending = 0;

std::mutex g_reconcile_lock;
nv_subscriber_static_lease_fn g_static_lease_cb = nullptr;
nv_subscriber_static_reconcile_fn g_static_reconcile_cb = nullptr;
nv_subscriber_control_retry_fn g_control_retry_cb = nullptr;
uint64_t g_reconcile_floor = 0;

/* Whether the device of slot should hold a static lease for observation number b. */
bool reservation_holds(const directory_snapshot &snapshot, uint32_t slot, uint64_t b) {
    const directory_pair &pair = snapshot.pairs[slot];
    const lifetime_record *lifetime = g_lifetime_pool.at(pair.lifetime);
    const revision_record *revision = g_revision_pool.at(pair.revision);
    if (lifetime == nullptr || revision == nullptr || lifetime_expired(lifetime)) return false;
    if (revision->source != kSourceTraffic || b == 0 || b != lifetime->observation.load()) return false;
    for (uint32_t i = 0; i < g_subscriber_settings.max_entries; i++) {
        const lifetime_record *other = g_lifetime_pool.at(snapshot.pairs[i].lifetime);
        if (i == slot || other == nullptr || lifetime_expired(other)) continue;
        if (std::memcmp(other->mac, lifetime->mac, 6) == 0 && other->observation.load() > b) return false;
    }
    return true;
}

/* Under the reconcile lock: the floor every current device is reconciled up to. */
void raise_floor_locked() {
    g_reconcile_floor = next_observation();
}

void maintenance_loop() {
    uint64_t last_second = 0;
    for (;;) {
        const uint64_t now = nv_subscriber_now_sec();
        nv_subscriber_expire(static_cast<int64_t>(now), kTimeToLive);
        nv_subscriber_control_sync(static_cast<int64_t>(now));
        if (now != last_second) {
            last_second = now;
            host_addresses_refresh();
        }
        std::unique_lock<std::mutex> lock(g_maintenance_lock);
        if (g_maintenance_stop_requested) return;
        g_maintenance_condition.wait_for(lock, std::chrono::milliseconds(100),
                                         [] { return g_maintenance_stop_requested; });
        if (g_maintenance_stop_requested) return;
    }
}

} /* namespace */

uint32_t nv_subscriber_expire(int64_t now, int64_t ttl) {
    directory_clock_raise(now);
    if (ttl == 0 || !directory_initialised()) return 0;
    const int64_t clock = g_cached_now_sec.load();
    uint32_t expired = 0;
    for (uint32_t slot = 0; slot < g_subscriber_settings.max_entries; slot++) {
        if (!operation_begin()) return expired;
        const uint64_t pinned = snapshot_pin();
        uint64_t handle = 0;
        uint32_t address = 0;
        if (pinned != 0) {
            const directory_pair &pair = g_directory_pool.at(pinned)->pairs[slot];
            lifetime_record *lifetime = g_lifetime_pool.at(pair.lifetime);
            if (lifetime != nullptr) {
                int64_t seen = lifetime->last_seen.load();
                if (seen > 0 && seen <= clock && clock - seen > ttl &&
                    lifetime->last_seen.compare_exchange_strong(seen, static_cast<int64_t>(static_cast<uint64_t>(seen) | kExpiredBit))) {
                    expired++;
                    handle = pair.lifetime;
                    address = lifetime->address;
                }
            }
            pool_release(g_directory_pool, pinned);
        }
        operation_end();
        if (handle != 0 && address != 0) nv_subscriber_remove_if_current(address, handle);
    }
    return expired;
}

bool nv_subscriber_static_is_current(uint32_t address, uint64_t binding, uint64_t observation) {
    if (binding == 0 || !directory_initialised() || !operation_begin()) return false;
    bool current = false;
    const uint64_t pinned = snapshot_pin();
    if (pinned != 0) {
        const directory_snapshot &snapshot = *g_directory_pool.at(pinned);
        const int64_t slot = snapshot_find(&snapshot, address);
        current = slot >= 0 && snapshot.pairs[slot].lifetime == binding &&
                  reservation_holds(snapshot, static_cast<uint32_t>(slot), observation);
        pool_release(g_directory_pool, pinned);
    }
    operation_end();
    return current;
}

uint32_t nv_subscriber_control_sync(int64_t now) {
    directory_clock_raise(now);
    std::lock_guard<std::mutex> lock(g_reconcile_lock);
    if (g_control_retry_cb != nullptr) g_control_retry_cb();
    if (!directory_initialised()) return 0;
    if (!operation_begin()) return 1;
    const uint64_t pinned = snapshot_pin();
    uint32_t pending = 0;
    if (pinned != 0) {
        const directory_snapshot &snapshot = *g_directory_pool.at(pinned);
        for (uint32_t slot = 0; slot < g_subscriber_settings.max_entries; slot++) {
            const uint64_t handle = snapshot.pairs[slot].lifetime;
            lifetime_record *lifetime = g_lifetime_pool.at(handle);
            if (lifetime == nullptr) continue;
            const uint64_t b = lifetime->observation.load(), c = lifetime->reconciled.load(), d = g_reconcile_floor;
            if ((c >= d && c >= b) || !reservation_holds(snapshot, slot, b)) continue;
            bool done = false;
            if (g_static_reconcile_cb != nullptr) {
                done = g_static_reconcile_cb(lifetime->address, lifetime->mac, handle, b);
            } else if (g_static_lease_cb != nullptr && nv_subscriber_static_is_current(lifetime->address, handle, b)) {
                g_static_lease_cb(lifetime->address, lifetime->mac, b);
                done = true;
            }
            if (done)
                atomic_raise(lifetime->reconciled, d > b ? d : b);
            else
                pending++;
        }
        pool_release(g_directory_pool, pinned);
    }
    operation_end();
    return pending;
}

void nv_subscriber_set_static_lease_callback(nv_subscriber_static_lease_fn callback) {
    std::lock_guard<std::mutex> lock(g_reconcile_lock);
    g_static_lease_cb = callback;
    raise_floor_locked();
}

void nv_subscriber_set_static_reconcile_callback(nv_subscriber_static_reconcile_fn callback) {
    std::lock_guard<std::mutex> lock(g_reconcile_lock);
    g_static_reconcile_cb = callback;
    raise_floor_locked();
}

void nv_subscriber_set_control_retry_callback(nv_subscriber_control_retry_fn callback) {
    std::lock_guard<std::mutex> lock(g_reconcile_lock);
    g_control_retry_cb = callback;
}

void reconciliation_reset() {
    {
        std::lock_guard<std::mutex> lock(g_reconcile_lock);
        g_static_lease_cb = nullptr;
        g_static_reconcile_cb = nullptr;
        g_control_retry_cb = nullptr;
        g_reconcile_floor = 0;
    }
    std::lock_guard<std::mutex> lock(g_maintenance_lock);
    if (g_maintenance_state == 0) g_maintenance_final_pending = 0;
}

int nv_subscriber_maintenance_start(void) {
    std::unique_lock<std::mutex> lock(g_maintenance_lock);
    g_maintenance_condition.wait(lock, [] { return g_maintenance_state != 2; });
    if (g_maintenance_state == 1) return 0;
    if (!directory_initialised()) return -1;
    g_maintenance_stop_requested = false;
    g_maintenance_final_pending = 0;
    try {
        g_maintenance_thread = std::thread(maintenance_loop);
    } catch (...) {
        return -1;
    }
    pthread_setname_np(g_maintenance_thread.native_handle(), "nv-subscriber");
    g_maintenance_state = 1;
    return 0;
}

uint32_t nv_subscriber_maintenance_stop(void) {
    std::unique_lock<std::mutex> lock(g_maintenance_lock);
    g_maintenance_condition.wait(lock, [] { return g_maintenance_state != 2; });
    if (g_maintenance_state == 0) return g_maintenance_final_pending;
    g_maintenance_state = 2;
    g_maintenance_stop_requested = true;
    g_maintenance_condition.notify_all();
    lock.unlock();
    g_maintenance_thread.join();
    const uint32_t pending = nv_subscriber_control_sync(static_cast<int64_t>(nv_subscriber_now_sec()));
    lock.lock();
    g_maintenance_final_pending = pending;
    g_maintenance_state = 0;
    g_maintenance_condition.notify_all();
    return pending;
}
