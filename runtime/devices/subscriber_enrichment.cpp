/*
 * Binding a flow to its device, once: the flow's local side names the address, the packet's
 * source MAC confirms or teaches the device, and what finds no device falls back to the
 * engine's own identity or to "no subscriber". Only the compare-and-swap on the flow's binding
 * field decides between two threads enriching one flow.
 */
#include <cstring>

#include "nv/nv_flow.h"
#include "nv/nv_subnet.h"
#include "subscriber_state.h"

namespace {

constexpr uint64_t kNoSubscriber = ~0ull;

std::atomic_ref<uint64_t> binding_field(nv_flow *flow) { return std::atomic_ref<uint64_t>(flow->subscriber_binding); }

bool mac_usable(const uint8_t *mac) {
    if (mac == nullptr || (mac[0] & 1) != 0) return false;
    for (int i = 0; i < 6; i++)
        if (mac[i] != 0) return true;
    return false;
}

uint32_t ipv4_of(const nv_ip_addr &address) {
    uint32_t value;
    std::memcpy(&value, address.addr, 4);
    return value;
}

bool mark_no_subscriber(nv_flow *flow) {
    uint64_t expected = 0;
    if (!binding_field(flow).compare_exchange_strong(expected, kNoSubscriber)) return false;
    flow->subscriber_slot = kLocalSlotIndex;
    flow->binding_generation = 0;
    g_enrichment_misses.fetch_add(1);
    return true;
}

/* Binds the flow to binding, which carries one reference unless it is the local identity. */
bool bind(nv_flow *flow, uint64_t binding) {
    lifetime_record *lifetime = g_lifetime_pool.at(binding);
    const bool local = binding == g_local_binding.load();
    lifetime->active_flows.fetch_add(1);
    uint64_t expected = 0;
    if (!binding_field(flow).compare_exchange_strong(expected, binding)) {
        lifetime->active_flows.fetch_sub(1);
        if (!local) pool_release(g_lifetime_pool, binding);
        return false;
    }
    std::memcpy(flow->subscriber_mac, lifetime->mac, 6);
    flow->subscriber_slot = static_cast<uint16_t>(lifetime->slot_index);
    flow->binding_generation = static_cast<uint16_t>(lifetime->generation);
    g_enrichment_hits.fetch_add(1);
    return true;
}

bool fall_back(nv_flow *flow) {
    const uint64_t local = g_local_binding.load();
    return local != 0 ? bind(flow, local) : mark_no_subscriber(flow);
}

/* The current lifetime of address, retained after it accepted its slot's revision; 0 when
 * there is none. */
uint64_t find_current(uint32_t address) {
    if (!operation_begin()) return 0;
    uint64_t found = 0;
    const uint64_t pinned = snapshot_pin();
    if (pinned != 0) {
        const directory_snapshot *snapshot = g_directory_pool.at(pinned);
        const int64_t slot = snapshot_find(snapshot, address);
        if (slot >= 0) {
            const directory_pair &pair = snapshot->pairs[slot];
            lifetime_record *lifetime = g_lifetime_pool.at(pair.lifetime);
            if (!lifetime_expired(lifetime)) {
                lifetime_accept_revision(lifetime, pair.revision);
                if (pool_retain(g_lifetime_pool, pair.lifetime)) found = pair.lifetime;
            }
        }
        pool_release(g_directory_pool, pinned);
    }
    operation_end();
    return found;
}

uint8_t current_source(const lifetime_record *lifetime) {
    for (;;) {
        const uint64_t revision = lifetime->current_revision.load(std::memory_order_acquire);
        if (revision == 0) return 0;
        if (!pool_retain(g_revision_pool, revision)) continue;
        const uint8_t source = g_revision_pool.at(revision)->source;
        pool_release(g_revision_pool, revision);
        return source;
    }
}

} /* namespace */

bool nv_subscriber_enrich_flow_once_in_snapshot(nv_flow *flow, const uint8_t *src_mac,
                                                const nv_subnet_snapshot *snapshot) {
    if (flow == nullptr || binding_field(flow).load(std::memory_order_acquire) != 0) return false;
    if (!directory_initialised()) return mark_no_subscriber(flow);

    int src_local = 0, dst_local = 0;
    if (snapshot != nullptr)
        nv_subnet_classify_pair_in_snapshot(&flow->src_ip, &flow->dst_ip, &src_local, &dst_local, snapshot);
    else
        nv_subnet_classify_pair(&flow->src_ip, &flow->dst_ip, &src_local, &dst_local);
    uint32_t key = 0;
    const uint8_t *candidate = nullptr;
    if (src_local) {
        key = ipv4_of(flow->src_ip);
        candidate = src_mac;
    } else if (dst_local) {
        key = ipv4_of(flow->dst_ip);
    }
    if (key == 0) return fall_back(flow);
    if (g_local_binding.load() != 0 && host_owns(src_mac, &flow->src_ip, &flow->dst_ip)) return fall_back(flow);

    const bool usable = mac_usable(candidate);
    uint64_t binding = find_current(key);
    if (binding != 0) {
        lifetime_record *lifetime = g_lifetime_pool.at(binding);
        bool observed = false;
        bool keep = true;
        if (usable && current_source(lifetime) == kSourceTraffic) {
            observed = std::memcmp(lifetime->mac, candidate, 6) == 0;
            keep = observed;
        }
        if (keep && !lifetime_touch(lifetime)) keep = false;
        if (keep) {
            if (observed) atomic_raise(lifetime->observation, next_observation());
            return bind(flow, binding);
        }
        pool_release(g_lifetime_pool, binding);
    }
    if (usable) {
        uint64_t published = 0;
        const int code = directory_edit(
            {edit_kind::publish, key, candidate, kSourceTraffic, nullptr, nullptr, 0, nullptr, &published});
        if (code == kEditKept) published = find_current(key);
        if (published != 0) return bind(flow, published);
    }
    return fall_back(flow);
}

bool nv_subscriber_enrich_flow_once(nv_flow *flow, const uint8_t *src_mac) {
    return nv_subscriber_enrich_flow_once_in_snapshot(flow, src_mac, nullptr);
}

bool nv_subscriber_enrich_flow(nv_flow *flow, const uint8_t *src_mac) {
    return nv_subscriber_enrich_flow_once_in_snapshot(flow, src_mac, nullptr);
}

uint64_t nv_subscriber_flow_binding(const nv_flow *flow) {
    if (flow == nullptr) return 0;
    return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(flow->subscriber_binding)).load(std::memory_order_acquire);
}

void nv_subscriber_flow_free(nv_flow *flow) {
    if (flow == nullptr) return;
    const uint64_t binding = binding_field(flow).exchange(kNoSubscriber, std::memory_order_acq_rel);
    lifetime_record *lifetime = g_lifetime_pool.at(binding);
    if (lifetime == nullptr) return;
    lifetime->active_flows.fetch_sub(1);
    if (binding != g_local_binding.load()) pool_release(g_lifetime_pool, binding);
}

void nv_subscriber_get_enrichment_stats(uint64_t *hits, uint64_t *misses) {
    if (hits != nullptr) *hits = g_enrichment_hits.load();
    if (misses != nullptr) *misses = g_enrichment_misses.load();
}
