/*
 * Publish metric slots and their two indexes. A slot keeps its producer id, label entry and
 * count when its catalogue goes away, so a catalogue registered again continues its counts.
 * The publish index has no overflow chains: a pair that finds no entry is simply not counted,
 * which keeps the publish path to at most eight probes and no lock.
 */
#include "plugin/field_publish_slots.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/fnv1a.h"
#include "nv/nv_field_catalog.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_prom.h"

namespace {

#define NV_FIELD_SLOTS 512
#define NV_FIELD_BUCKETS 1024
#define NV_FIELD_BUCKET_ENTRIES 8

struct publish_slot {
    std::atomic<uint32_t> in_use;
    std::atomic<uint32_t> field_id;
    std::atomic<const nv_plugin_entry *> handle;
    std::atomic<uint64_t> count;
    char plugin_id[32];
    char producer_id[NV_FIELD_CATALOG_TEXT_BYTES];
    char canonical_name[NV_FIELD_CATALOG_TEXT_BYTES];
};

publish_slot g_slots[NV_FIELD_SLOTS];
std::atomic<uint32_t> g_label_index[NV_FIELD_BUCKETS][NV_FIELD_BUCKET_ENTRIES];
std::atomic<uint32_t> g_publish_index[NV_FIELD_BUCKETS][NV_FIELD_BUCKET_ENTRIES];
uint64_t g_exhausted;

void copy_cut(char *out, size_t size, const char *text) {
    size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n >= size) n = size - 1;
    if (n != 0) std::memcpy(out, text, n);
    out[n] = '\0';
}

uint32_t label_bucket(uint32_t field_id, const char *producer_id) {
    const uint32_t h = fnv1a32_add(field_id ^ kFnv1a32Basis, producer_id, std::strlen(producer_id));
    const uint32_t m = (h ^ (h >> 16)) * 0x7feb352du;
    return (m ^ (m >> 15)) % NV_FIELD_BUCKETS;
}

uint32_t publish_bucket(const nv_plugin_entry *handle, uint32_t field_id) {
    const uint64_t hv = reinterpret_cast<uintptr_t>(handle);
    uint32_t s = field_id ^ static_cast<uint32_t>(hv >> 32) ^ static_cast<uint32_t>(hv >> 4);
    s ^= s >> 16;
    s *= 0x7feb352du;
    return (s ^ (s >> 15)) % NV_FIELD_BUCKETS;
}

int32_t find_labelled(uint32_t field_id, const char *producer_id) {
    for (auto &entry : g_label_index[label_bucket(field_id, producer_id)]) {
        const uint32_t v = entry.load(std::memory_order_relaxed);
        if (v == 0) continue;
        publish_slot &slot = g_slots[v - 1];
        if (slot.field_id.load(std::memory_order_relaxed) == field_id && std::strcmp(slot.producer_id, producer_id) == 0)
            return static_cast<int32_t>(v - 1);
    }
    return -1;
}

void unindex_publish(uint32_t index) {
    publish_slot &slot = g_slots[index];
    const nv_plugin_entry *handle = slot.handle.load(std::memory_order_relaxed);
    for (auto &entry : g_publish_index[publish_bucket(handle, slot.field_id.load(std::memory_order_relaxed))])
        if (entry.load(std::memory_order_relaxed) == index + 1) entry.store(0, std::memory_order_release);
}

void unindex_label(uint32_t index) {
    publish_slot &slot = g_slots[index];
    for (auto &entry : g_label_index[label_bucket(slot.field_id.load(std::memory_order_relaxed), slot.producer_id)])
        if (entry.load(std::memory_order_relaxed) == index + 1) entry.store(0, std::memory_order_relaxed);
}

int32_t take_free_slot() {
    for (uint32_t i = 0; i < NV_FIELD_SLOTS; i++)
        if (g_slots[i].in_use.load(std::memory_order_relaxed) == 0 && g_slots[i].producer_id[0] == '\0')
            return static_cast<int32_t>(i);
    for (uint32_t i = 0; i < NV_FIELD_SLOTS; i++) {
        if (g_slots[i].in_use.load(std::memory_order_relaxed) != 0) continue;
        unindex_label(i);
        g_slots[i].count.store(0, std::memory_order_relaxed);
        return static_cast<int32_t>(i);
    }
    return -1;
}

template <typename Qualifies>
void enter(std::atomic<uint32_t> (&bucket)[NV_FIELD_BUCKET_ENTRIES], uint32_t index, Qualifies qualifies) {
    for (auto &entry : bucket) {
        const uint32_t v = entry.load(std::memory_order_relaxed);
        if (v == 0 || v == index + 1 || qualifies(v - 1)) {
            entry.store(index + 1, std::memory_order_release);
            return;
        }
    }
}

} /* namespace */

void field_slots_assign(uint32_t field_id, const nv_plugin_entry *handle, const char *plugin_id,
                        const char *producer_id, const char *canonical_name) {
    int32_t found = find_labelled(field_id, producer_id);
    if (found < 0) found = take_free_slot();
    if (found < 0) {
        g_exhausted++;
        return;
    }
    const uint32_t index = static_cast<uint32_t>(found);
    publish_slot &slot = g_slots[index];
    slot.in_use.store(0, std::memory_order_release);
    unindex_publish(index);
    slot.field_id.store(field_id, std::memory_order_relaxed);
    slot.handle.store(handle, std::memory_order_relaxed);
    copy_cut(slot.plugin_id, sizeof slot.plugin_id, plugin_id);
    copy_cut(slot.producer_id, sizeof slot.producer_id, producer_id);
    copy_cut(slot.canonical_name, sizeof slot.canonical_name, canonical_name);
    slot.in_use.store(1, std::memory_order_release);
    enter(g_label_index[label_bucket(field_id, slot.producer_id)], index,
          [](uint32_t other) { return g_slots[other].producer_id[0] == '\0'; });
    if (handle != nullptr && field_id != 0)
        enter(g_publish_index[publish_bucket(handle, field_id)], index,
              [](uint32_t other) { return g_slots[other].in_use.load(std::memory_order_relaxed) == 0; });
}

void field_slots_release_producer(const char *producer_id) {
    for (uint32_t i = 0; i < NV_FIELD_SLOTS; i++) {
        publish_slot &slot = g_slots[i];
        if (slot.in_use.load(std::memory_order_relaxed) == 0 || std::strcmp(slot.producer_id, producer_id) != 0) continue;
        unindex_publish(i);
        slot.in_use.store(0, std::memory_order_release);
    }
}

void field_slots_clear() {
    for (auto &bucket : g_publish_index)
        for (auto &entry : bucket) entry.store(0, std::memory_order_release);
    for (auto &bucket : g_label_index)
        for (auto &entry : bucket) entry.store(0, std::memory_order_relaxed);
    for (publish_slot &slot : g_slots) {
        slot.in_use.store(0, std::memory_order_release);
        slot.field_id.store(0, std::memory_order_relaxed);
        slot.handle.store(nullptr, std::memory_order_relaxed);
        slot.count.store(0, std::memory_order_relaxed);
        slot.plugin_id[0] = slot.producer_id[0] = slot.canonical_name[0] = '\0';
    }
    g_exhausted = 0;
}

uint64_t field_slots_exhausted() { return g_exhausted; }

void field_slots_emit(nv_prom_writer *writer) {
    for (const publish_slot &slot : g_slots) {
        if (slot.in_use.load(std::memory_order_relaxed) == 0) continue;
        const nv_prom_label labels[2] = {{"producer", slot.producer_id}, {"field", slot.canonical_name}};
        nv_prom_emit_counter_labels(writer, "nvsg_field_publish_count_total", labels, 2,
                                    static_cast<double>(slot.count.load(std::memory_order_relaxed)));
    }
}

void nv_runtime_field_publish_count_record(uint32_t field_id) {
    if (field_id == 0) return;
    const nv_plugin_entry *handle = nv_runtime_current_plugin();
    if (handle == nullptr) return;
    for (const auto &entry : g_publish_index[publish_bucket(handle, field_id)]) {
        const uint32_t v = entry.load(std::memory_order_acquire);
        if (v == 0) continue;
        publish_slot &slot = g_slots[v - 1];
        if (slot.in_use.load(std::memory_order_acquire) != 0 &&
            slot.field_id.load(std::memory_order_acquire) == field_id &&
            slot.handle.load(std::memory_order_acquire) == handle) {
            slot.count.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}
