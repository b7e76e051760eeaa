/*
 * Direct event routes. Routes registered here are delivered in registration order. Plug-in
 * routes, which come from the dispatch image, are not part of this file: until images carry
 * routes, an event's listeners are its direct routes.
 */
#include <atomic>
#include <cstring>
#include <mutex>

#include "nv/nv_event.h"

namespace {

struct direct_route {
    char owner[32];
    std::atomic<nv_event_callback> callback{nullptr};
};

direct_route g_direct_event_routes[NV_EVENT_COUNT][NV_EVENT_DIRECT_ROUTES_MAX];
/* Published with release after the route is written, so a firing thread sees whole routes. */
std::atomic<uint32_t> g_direct_event_route_counts[NV_EVENT_COUNT];
std::mutex g_direct_event_routes_lock;

} /* namespace */

void nv_event_register(uint32_t id, const char *owner, nv_event_callback callback) {
    if (id >= NV_EVENT_COUNT || owner == nullptr || callback == nullptr) return;
    std::lock_guard<std::mutex> hold(g_direct_event_routes_lock);
    uint32_t count = g_direct_event_route_counts[id].load(std::memory_order_relaxed);
    if (count >= NV_EVENT_DIRECT_ROUTES_MAX) return;
    direct_route &route = g_direct_event_routes[id][count];
    std::strncpy(route.owner, owner, sizeof route.owner - 1);
    route.owner[sizeof route.owner - 1] = '\0';
    route.callback.store(callback, std::memory_order_relaxed);
    g_direct_event_route_counts[id].store(count + 1, std::memory_order_release);
}

void nv_event_reset(void) {
    std::lock_guard<std::mutex> hold(g_direct_event_routes_lock);
    for (auto &count : g_direct_event_route_counts) count.store(0, std::memory_order_release);
}

uint32_t nv_event_listener_count(uint32_t id) {
    if (id >= NV_EVENT_COUNT) return 0;
    return g_direct_event_route_counts[id].load(std::memory_order_acquire);
}

uint32_t nv_event_fire(uint32_t id, nv_flow *flow, uint8_t direction, const void *payload) {
    if (id >= NV_EVENT_COUNT) return 0;
    uint32_t count = g_direct_event_route_counts[id].load(std::memory_order_acquire);
    for (uint32_t i = 0; i < count; i++) {
        nv_event_callback callback = g_direct_event_routes[id][i].callback.load(std::memory_order_relaxed);
        if (callback != nullptr) callback(nullptr, flow, direction, payload);
    }
    return count;
}
