/*
 * Direct event routes, the event names and delivery. Routes reach firing threads only through
 * a dispatch image, so a listener never sees half a registration: registering rebuilds the
 * image, and delivery walks the image the caller's read section acquired.
 */
#include <atomic>
#include <cstring>
#include <mutex>

#include "dispatch_image.h"
#include "nv/nv_event.h"
#include "nv/nv_plugin_dispatch.h"
#include "plugin/event_direct_routes.h"
#include "plugin/stage_dispatch.h"
#include "runtime_context.h"
#include "runtime_readers.h"

namespace {

struct direct_route {
    char owner[32];
    nv_event_callback callback;
};

direct_route g_direct_event_routes[NV_EVENT_COUNT][NV_EVENT_DIRECT_ROUTES_MAX];
uint32_t g_direct_event_route_counts[NV_EVENT_COUNT];
std::mutex g_direct_event_routes_lock;

const char *const kEventNames[NV_EVENT_COUNT] = {
    "flow_new",      "flow_classified", "flow_end",  "tls_sni",   "tls_certificate",     "http_request", "http_response",
    "dns_query",     "dns_response",    "quic_sni",  "ssh_banner", "subscriber_enriched", "flow_verdict"};

/* Reads through the caller's section, or opens one at position for the call; without any
 * image there is nothing to read. */
template <typename Read>
auto with_image(bool lifecycle, Read read) -> decltype(read(nullptr)) {
    if (nv_plugin_runtime_reader_is_active()) return read(g_tls_runtime_snapshot);
    if (g_active_runtime_snapshot.load() == nullptr || !g_runtime_nonworker_readers_registered.load())
        return read(nullptr);
    if (lifecycle)
        nv_plugin_runtime_lifecycle_begin();
    else
        nv_plugin_runtime_control_begin();
    auto result = read(g_tls_runtime_snapshot);
    if (lifecycle)
        nv_plugin_runtime_lifecycle_end();
    else
        nv_plugin_runtime_control_end();
    return result;
}

NV_RUNTIME_TLS char t_listener_owner[32];

} /* namespace */

uint32_t runtime_copy_direct_routes(uint32_t id, runtime_event_route *destination, uint32_t capacity) {
    if (id >= NV_EVENT_COUNT || destination == nullptr) return 0;
    std::lock_guard<std::mutex> hold(g_direct_event_routes_lock);
    const uint32_t count = g_direct_event_route_counts[id] < capacity ? g_direct_event_route_counts[id] : capacity;
    for (uint32_t i = 0; i < count; i++) {
        std::memset(&destination[i], 0, sizeof destination[i]);
        std::memcpy(destination[i].owner, g_direct_event_routes[id][i].owner, sizeof destination[i].owner);
        destination[i].callback = g_direct_event_routes[id][i].callback;
    }
    return count;
}

const char *nv_event_name(uint32_t id) { return id < NV_EVENT_COUNT ? kEventNames[id] : "unknown"; }

void nv_event_register(uint32_t id, const char *owner, nv_event_callback callback) {
    if (id >= NV_EVENT_COUNT || owner == nullptr || callback == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(g_direct_event_routes_lock);
        uint32_t &count = g_direct_event_route_counts[id];
        if (count >= NV_EVENT_DIRECT_ROUTES_MAX) return;
        direct_route &route = g_direct_event_routes[id][count++];
        std::memset(route.owner, 0, sizeof route.owner);
        std::memcpy(route.owner, owner, strnlen(owner, sizeof route.owner - 1));
        route.callback = callback;
    }
    nv_plugin_runtime_refresh_dispatch();
}

void nv_event_reset(void) {
    std::lock_guard<std::mutex> hold(g_direct_event_routes_lock);
    for (uint32_t &count : g_direct_event_route_counts) count = 0;
}

uint32_t nv_event_listener_count(uint32_t id) {
    if (id >= NV_EVENT_COUNT) return 0;
    return with_image(false, [id](const nv_runtime_snapshot *image) -> uint32_t {
        return image != nullptr ? image->routes[id].count : 0;
    });
}

const char *nv_event_listener_owner(uint32_t id, uint32_t index) {
    if (id >= NV_EVENT_COUNT) return nullptr;
    return with_image(false, [id, index](const nv_runtime_snapshot *image) -> const char * {
        if (image == nullptr || index >= image->routes[id].count) return nullptr;
        std::memcpy(t_listener_owner, image->routes[id].routes[index].owner, sizeof t_listener_owner);
        return t_listener_owner;
    });
}

uint32_t nv_event_fire(uint32_t id, nv_flow *flow, uint8_t direction, const void *payload) {
    if (id >= NV_EVENT_COUNT) return 0;
    return with_image(true, [=](const nv_runtime_snapshot *image) -> uint32_t {
        if (image == nullptr) return 0;
        const runtime_route_list &list = image->routes[id];
        for (uint32_t i = 0; i < list.count; i++) {
            const runtime_event_route &route = list.routes[i];
            if (route.entry == nullptr) {
                if (route.callback != nullptr) route.callback(nullptr, flow, direction, payload);
                continue;
            }
            nv_plugin_event_fn handle = route.entry->descriptor->event.handle;
            if (handle == nullptr) continue;
            void *state = flow != nullptr ? runtime_pooled_flow_state(route.entry, flow, true) : nullptr;
            nv_flow *reference = flow;
            nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(route.entry);
            handle(state, flow != nullptr ? &reference : nullptr, direction, id, payload);
            nv_runtime_restore_current_plugin(previous);
        }
        return list.count;
    });
}

uint32_t nv_plugin_runtime_current_event_route_count(uint32_t id) {
    const nv_runtime_snapshot *image = g_tls_runtime_snapshot;
    return image != nullptr && id < NV_EVENT_COUNT && nv_plugin_runtime_reader_is_active() ? image->routes[id].count
                                                                                           : 0;
}

const char *nv_plugin_runtime_current_event_route(uint32_t id, uint32_t index) {
    if (nv_plugin_runtime_current_event_route_count(id) <= index) return nullptr;
    return g_tls_runtime_snapshot->routes[id].routes[index].owner;
}
