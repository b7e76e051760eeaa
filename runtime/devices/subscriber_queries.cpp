/* Reading the directory: lookups, counts, statistics and what a binding names. */
#include <cstring>

#include "subscriber_state.h"

namespace {

const uint8_t kNoMac[6] = {0, 0, 0, 0, 0, 0};
thread_local nv_subscriber_record t_unlocked_record;

void fill_record(const lifetime_record *lifetime, const revision_record *revision, nv_subscriber_record *out) {
    std::memset(out, 0, sizeof *out);
    out->address = lifetime->address;
    std::memcpy(out->mac, lifetime->mac, 6);
    out->generation = lifetime->generation;
    out->last_seen = static_cast<uint64_t>(lifetime->last_seen.load()) & ~kExpiredBit;
    out->active_flows = lifetime->active_flows.load();
    if (revision == nullptr) return;
    out->source = revision->source;
    std::memcpy(out->name, revision->name, sizeof out->name);
    std::memcpy(out->device, revision->device, sizeof out->device);
    out->first_seen = revision->first_seen;
    out->name_is_user_set = revision->name_is_user_set;
}

/* Runs read(snapshot) inside one admitted operation on a pinned snapshot. */
template <typename Read> bool with_snapshot(Read read) {
    if (!directory_initialised() || !operation_begin()) return false;
    const uint64_t pinned = snapshot_pin();
    bool result = false;
    if (pinned != 0) {
        result = read(*g_directory_pool.at(pinned));
        pool_release(g_directory_pool, pinned);
    }
    operation_end();
    return result;
}

bool read_slot(const directory_snapshot &snapshot, int64_t slot, nv_subscriber_record *out) {
    if (slot < 0) return false;
    const directory_pair &pair = snapshot.pairs[slot];
    const lifetime_record *lifetime = g_lifetime_pool.at(pair.lifetime);
    if (lifetime == nullptr || lifetime_expired(lifetime)) return false;
    if (out != nullptr) fill_record(lifetime, g_revision_pool.at(pair.revision), out);
    return true;
}

} /* namespace */

bool nv_subscriber_lookup(uint32_t address, nv_subscriber_record *out, uint32_t *slot) {
    return with_snapshot([&](const directory_snapshot &snapshot) {
        const int64_t found = snapshot_find(&snapshot, address);
        if (!read_slot(snapshot, found, out)) return false;
        if (slot != nullptr) *slot = static_cast<uint32_t>(found);
        return true;
    });
}

const nv_subscriber_record *nv_subscriber_lookup_unlocked(uint32_t address, uint32_t *slot) {
    return nv_subscriber_lookup(address, &t_unlocked_record, slot) ? &t_unlocked_record : nullptr;
}

bool nv_subscriber_get(uint32_t slot, nv_subscriber_record *out) {
    if (slot >= g_subscriber_settings.max_entries) return false;
    return with_snapshot([&](const directory_snapshot &snapshot) { return read_slot(snapshot, slot, out); });
}

bool nv_subscriber_receipt_is_current(uint32_t address, uint64_t receipt) {
    return with_snapshot([&](const directory_snapshot &snapshot) {
        const int64_t found = snapshot_find(&snapshot, address);
        return found >= 0 && snapshot.pairs[found].lifetime == receipt &&
               !lifetime_expired(g_lifetime_pool.at(receipt));
    });
}

uint32_t nv_subscriber_count(void) {
    uint32_t count = 0;
    with_snapshot([&](const directory_snapshot &snapshot) {
        for (uint32_t i = 0; i < g_subscriber_settings.max_entries; i++) count += read_slot(snapshot, i, nullptr);
        return true;
    });
    return count;
}

void nv_subscriber_get_stats(uint32_t *active, uint32_t *max, uint32_t *traffic, uint32_t *dhcp, uint32_t *radius) {
    uint32_t counts[5] = {};
    if (max != nullptr) *max = g_subscriber_settings.max_entries;
    with_snapshot([&](const directory_snapshot &snapshot) {
        for (uint32_t i = 0; i < g_subscriber_settings.max_entries; i++) {
            const directory_pair &pair = snapshot.pairs[i];
            const lifetime_record *lifetime = g_lifetime_pool.at(pair.lifetime);
            const revision_record *revision = g_revision_pool.at(pair.revision);
            if (lifetime == nullptr || revision == nullptr || lifetime_expired(lifetime)) continue;
            counts[0]++;
            if (revision->source >= kSourceTraffic && revision->source <= kSourceRadius) counts[revision->source]++;
        }
        return true;
    });
    if (active != nullptr) *active = counts[0];
    if (traffic != nullptr) *traffic = counts[1];
    if (dhcp != nullptr) *dhcp = counts[2];
    if (radius != nullptr) *radius = counts[3];
}

void nv_subscriber_get_publication_stats(uint64_t *allocated, uint32_t *caller_limit, uint64_t *caller_rejected,
                                         uint64_t *storage_rejected) {
    if (allocated != nullptr) *allocated = g_allocated_bytes.load();
    if (caller_limit != nullptr) *caller_limit = g_operation_limit;
    if (caller_rejected != nullptr) *caller_rejected = g_caller_rejected.load();
    if (storage_rejected != nullptr) *storage_rejected = g_storage_rejected.load();
}

bool nv_subscriber_binding_retain(uint64_t binding) { return pool_retain(g_lifetime_pool, binding); }

void nv_subscriber_binding_release(uint64_t binding) { pool_release(g_lifetime_pool, binding); }

const uint8_t *nv_subscriber_binding_mac(uint64_t binding) {
    const lifetime_record *lifetime = g_lifetime_pool.at(binding);
    return lifetime != nullptr ? lifetime->mac : kNoMac;
}

uint64_t nv_subscriber_binding_generation(uint64_t binding) {
    const lifetime_record *lifetime = g_lifetime_pool.at(binding);
    return lifetime != nullptr ? lifetime->generation : 0;
}

uint32_t nv_subscriber_binding_index(uint64_t binding) {
    const lifetime_record *lifetime = g_lifetime_pool.at(binding);
    return lifetime != nullptr ? lifetime->slot_index : kLocalSlotIndex;
}

bool nv_subscriber_binding_snapshot(uint64_t binding, nv_subscriber_record *out) {
    const lifetime_record *lifetime = g_lifetime_pool.at(binding);
    if (lifetime == nullptr || out == nullptr) return false;
    for (;;) {
        const uint64_t revision = lifetime->current_revision.load(std::memory_order_acquire);
        if (revision == 0) return false;
        if (!pool_retain(g_revision_pool, revision)) continue; /* replaced just now */
        fill_record(lifetime, g_revision_pool.at(revision), out);
        pool_release(g_revision_pool, revision);
        return true;
    }
}

uint64_t nv_subscriber_local_binding(void) { return g_local_binding.load(); }

const uint8_t *nv_subscriber_flow_mac(const nv_flow *flow) {
    const uint64_t binding = nv_subscriber_flow_binding(flow);
    return binding != ~0ull ? nv_subscriber_binding_mac(binding) : kNoMac;
}
