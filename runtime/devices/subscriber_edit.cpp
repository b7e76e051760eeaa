/*
 * Edits of the directory. Each builds a new snapshot from the pinned one and swings the root
 * by compare-and-swap; a writer that loses the race rebuilds on the newer snapshot, so edits
 * never wait for each other and readers never see a half-made table.
 */
#include <cstring>

#include "subscriber_state.h"
#include "text_limits.h"

namespace {

bool mac_usable(const uint8_t *mac) {
    if (mac == nullptr || (mac[0] & 1) != 0) return false;
    for (int i = 0; i < 6; i++)
        if (mac[i] != 0) return true;
    return false;
}

/* Copies every pair of from into a new published snapshot, one version on. */
uint64_t snapshot_copy(const directory_snapshot *from) {
    const uint64_t handle = pool_reserve(g_directory_pool);
    if (handle == 0) return 0;
    directory_snapshot *to = g_directory_pool.at(handle);
    to->version = from->version + 1;
    to->occupied = from->occupied;
    for (uint32_t i = 0; i < g_subscriber_settings.max_entries; i++) {
        to->pairs[i] = from->pairs[i];
        if (to->pairs[i].lifetime != 0) pool_retain(g_lifetime_pool, to->pairs[i].lifetime);
        if (to->pairs[i].revision != 0) pool_retain(g_revision_pool, to->pairs[i].revision);
    }
    pool_publish(g_directory_pool, handle);
    return handle;
}

/* A free slot for a new address: the first empty one or one whose lifetime expired. */
int64_t free_slot(const directory_snapshot *snapshot) {
    for (uint32_t i = 0; i < g_subscriber_settings.max_entries; i++) {
        const directory_pair &pair = snapshot->pairs[i];
        if (pair.lifetime == 0) return i;
        if (lifetime_expired(g_lifetime_pool.at(pair.lifetime))) return i;
    }
    return -1;
}

struct edit_text {
    char name[64];
    char hint[64];
    char label[64];
};

int run_edit(const edit_request &request, const edit_text &text, uint64_t observation) {
    const subscriber_settings &s = g_subscriber_settings;
    uint64_t pinned = snapshot_pin();
    if (pinned == 0) return kEditInvalid;
    for (;;) {
        const directory_snapshot *current = g_directory_pool.at(pinned);
        const int64_t found = snapshot_find(current, request.address);
        const directory_pair *found_pair = found >= 0 ? &current->pairs[found] : nullptr;
        lifetime_record *found_lifetime = found_pair != nullptr ? g_lifetime_pool.at(found_pair->lifetime) : nullptr;
        const bool expired = found_lifetime != nullptr && lifetime_expired(found_lifetime);

        if (request.kind != edit_kind::publish) {
            const bool refused = found < 0 || (request.kind != edit_kind::remove && expired) ||
                                 (request.kind == edit_kind::remove && request.receipt != 0 &&
                                  found_pair->lifetime != request.receipt);
            if (refused) {
                pool_release(g_directory_pool, pinned);
                return kEditInvalid;
            }
        } else if (found >= 0 && !expired && found_pair->revision != 0 &&
                   g_revision_pool.at(found_pair->revision)->source > request.source) {
            if (!lifetime_touch(found_lifetime)) continue; /* expired meanwhile: decide again */
            pool_release(g_directory_pool, pinned);
            return kEditKept;
        }
        const int64_t slot = found >= 0 ? found : free_slot(current);
        if (slot < 0) {
            pool_release(g_directory_pool, pinned);
            return kEditFull;
        }
        if (current->version == ~0ull) {
            pool_release(g_directory_pool, pinned);
            g_storage_rejected.fetch_add(1);
            return kEditStorage;
        }
        const uint64_t next = snapshot_copy(current);
        if (next == 0) {
            pool_release(g_directory_pool, pinned);
            return kEditStorage;
        }
        directory_snapshot *building = g_directory_pool.at(next);
        directory_pair &pair = building->pairs[slot];
        uint64_t lifetime_handle = pair.lifetime;

        if (request.kind == edit_kind::remove) {
            lifetime_accept_revision(g_lifetime_pool.at(pair.lifetime), pair.revision);
            pool_release(g_lifetime_pool, pair.lifetime);
            pool_release(g_revision_pool, pair.revision);
            pair = {0, 0};
            building->occupied--;
        } else {
            lifetime_record *old_lifetime = g_lifetime_pool.at(pair.lifetime);
            const bool renew = old_lifetime == nullptr || lifetime_expired(old_lifetime) ||
                               (request.kind == edit_kind::publish && std::memcmp(old_lifetime->mac, request.mac, 6) != 0);
            if (renew) {
                const uint64_t generation = g_generation.load() == ~0ull ? 0 : g_generation.fetch_add(1) + 1;
                lifetime_handle = generation != 0 ? pool_reserve(g_lifetime_pool) : 0;
                if (lifetime_handle == 0) {
                    if (generation == 0) g_storage_rejected.fetch_add(1);
                    pool_release(g_directory_pool, next);
                    pool_release(g_directory_pool, pinned);
                    return kEditStorage;
                }
                lifetime_record *fresh = g_lifetime_pool.at(lifetime_handle);
                fresh->active_flows.store(0);
                fresh->last_seen.store(g_cached_now_sec.load());
                fresh->current_revision.store(0);
                fresh->observation.store(0);
                fresh->reconciled.store(0);
                fresh->generation = generation;
                fresh->slot_index = static_cast<uint32_t>(slot);
                fresh->address = request.address;
                std::memcpy(fresh->mac, request.mac, 6);
                pool_publish(g_lifetime_pool, lifetime_handle);
                if (old_lifetime != nullptr) {
                    lifetime_accept_revision(old_lifetime, pair.revision);
                    pool_release(g_lifetime_pool, pair.lifetime);
                } else {
                    building->occupied++;
                }
                pair.lifetime = lifetime_handle;
            }
            const uint64_t revision_handle = pool_reserve(g_revision_pool);
            if (revision_handle == 0) {
                pool_release(g_directory_pool, next);
                pool_release(g_directory_pool, pinned);
                return kEditStorage;
            }
            const revision_record *old_revision = renew ? nullptr : g_revision_pool.at(pair.revision);
            revision_record *revision = g_revision_pool.at(revision_handle);
            revision->directory_version = building->version;
            revision->first_seen = old_revision != nullptr ? old_revision->first_seen
                                                           : static_cast<uint64_t>(g_cached_now_sec.load());
            revision->source = request.kind == edit_kind::publish ? request.source
                               : old_revision != nullptr          ? old_revision->source
                                                                  : 0;
            if (old_revision != nullptr)
                std::memcpy(revision->name, old_revision->name, sizeof revision->name);
            else
                revision->name[0] = '\0';
            revision->name_is_user_set = old_revision != nullptr ? old_revision->name_is_user_set : 0;
            if (old_revision != nullptr)
                std::memcpy(revision->device, old_revision->device, sizeof revision->device);
            else
                revision->device[0] = '\0';
            switch (request.kind) {
            case edit_kind::rename:
                store_limited(revision->name, text.name, s.name_max_len);
                revision->name_is_user_set = 1;
                break;
            case edit_kind::clear_name:
                revision->name[0] = '\0';
                revision->name_is_user_set = 0;
                break;
            default:
                if (revision->name_is_user_set == 0) store_limited(revision->name, text.name, s.name_max_len);
                store_limited(revision->device, text.label, s.device_max_len);
                break;
            }
            pool_publish(g_revision_pool, revision_handle);
            if (pair.revision != 0) pool_release(g_revision_pool, pair.revision);
            pair.revision = revision_handle;
        }

        pool_retain(g_directory_pool, next); /* the root's reference */
        uint64_t expected = pinned;
        if (!g_directory_root.compare_exchange_strong(expected, next)) {
            pool_release(g_directory_pool, next);
            pool_release(g_directory_pool, next);
            pool_release(g_directory_pool, pinned);
            pinned = snapshot_pin();
            if (pinned == 0) return kEditInvalid;
            continue;
        }
        pool_release(g_directory_pool, pinned); /* the root's */
        pool_release(g_directory_pool, pinned); /* the pin */
        pool_release(g_directory_pool, next);   /* the builder's */
        if (request.kind == edit_kind::remove) return kEditDone;

        lifetime_record *lifetime = g_lifetime_pool.at(lifetime_handle);
        lifetime_accept_revision(lifetime, pair.revision);
        if (!lifetime_touch(lifetime)) {
            if (request.kind != edit_kind::publish) return kEditInvalid;
            pinned = snapshot_pin();
            if (pinned == 0) return kEditInvalid;
            continue;
        }
        if (request.kind == edit_kind::publish && request.source == kSourceTraffic)
            atomic_raise(lifetime->observation, observation);
        if (request.receipt_out != nullptr) *request.receipt_out = lifetime_handle;
        if (request.binding_out != nullptr && pool_retain(g_lifetime_pool, lifetime_handle))
            *request.binding_out = lifetime_handle;
        return kEditDone;
    }
}

} /* namespace */

int directory_edit(const edit_request &request) {
    if (request.receipt_out != nullptr) *request.receipt_out = 0;
    if (request.binding_out != nullptr) *request.binding_out = 0;
    if (request.address == 0 || !directory_initialised()) return kEditInvalid;
    if (request.kind == edit_kind::publish &&
        (!mac_usable(request.mac) || request.source < kSourceTraffic || request.source > kSourceRadius))
        return kEditInvalid;
    if (!operation_begin()) return kEditBusy;
    uint64_t observation = 0;
    if (request.kind == edit_kind::publish && request.source == kSourceTraffic) {
        observation = next_observation();
        if (observation == 0) {
            operation_end();
            return kEditStorage;
        }
    }
    edit_text text{};
    copy_limited_utf8(text.name, request.name, 63);
    copy_limited_utf8(text.hint, request.hint, 63);
    if (request.kind == edit_kind::publish) device_label(request.mac, text.hint, text.name, text.label, sizeof text.label);
    const int result = run_edit(request, text, observation);
    operation_end();
    return result;
}
