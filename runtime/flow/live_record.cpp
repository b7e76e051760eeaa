/* A flow as a live record: its counters and names, its subscriber and its process. */
#include <atomic>
#include <cstring>

#include "flow/flow_table_internal.h"
#include "flow/live_table_internal.h"
#include "nv/nv_subscriber.h"
#include "plugin/field_store.h"

using namespace nvflow;

namespace {

void copy_text(char *out, size_t out_bytes, const char *in, size_t in_bytes) {
    const size_t n = strnlen(in, in_bytes < out_bytes - 1 ? in_bytes : out_bytes - 1);
    std::memcpy(out, in, n);
    out[n] = '\0';
}

bool copy_stored_text(const field_store *store, const field_slot &slot, char *out, size_t out_bytes) {
    uint16_t offset;
    std::memcpy(&offset, slot.value, sizeof offset);
    if (size_t{offset} + slot.length > kFieldStoreDataBytes) return false;
    copy_text(out, out_bytes, reinterpret_cast<const char *>(store->data + offset), slot.length);
    return true;
}

/* The field store is read as its writer's readers do: only a copy taken between two equal,
 * even write sequences counts. */
void copy_process(const nv_flow *flow, nv_live_record *record) {
    const auto *store = static_cast<const field_store *>(flow->named_fields);
    if (store == nullptr) return;
    const live_process_ids &ids = live_state().process;
    const uint32_t name_id = ids.name.load(std::memory_order_relaxed);
    const uint32_t app_id = ids.app.load(std::memory_order_relaxed);
    const uint32_t pid_id = ids.pid.load(std::memory_order_relaxed);
    if (name_id == 0 || app_id == 0 || pid_id == 0) return;
    std::atomic_ref<uint32_t> seq(const_cast<uint32_t &>(store->header.write_seq));
    const uint32_t before = seq.load(std::memory_order_acquire);
    if (before == 0 || (before & 1u) != 0) return;

    char name[NV_LIVE_PROCESS_NAME_BYTES] = "";
    char app[NV_LIVE_PROCESS_APP_BYTES] = "";
    uint32_t pid = 0;
    bool have_name = false, have_app = false, have_pid = false;
    uint32_t count = store->header.slot_count;
    if (count > kFieldStoreSlots) count = kFieldStoreSlots;
    for (uint32_t i = 0; i < count; ++i) {
        const field_slot &slot = store->slots[i];
        if (!have_name && slot.field_id == name_id && slot.kind == kFieldString)
            have_name = copy_stored_text(store, slot, name, sizeof name);
        else if (!have_app && slot.field_id == app_id && slot.kind == kFieldString)
            have_app = copy_stored_text(store, slot, app, sizeof app);
        else if (!have_pid && slot.field_id == pid_id && slot.kind == kFieldU32) {
            std::memcpy(&pid, slot.value, sizeof pid);
            have_pid = true;
        }
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (seq.load(std::memory_order_relaxed) != before || pid == 0 || name[0] == '\0') return;
    record->process_id = pid;
    std::memcpy(record->process_name, name, sizeof name);
    std::memcpy(record->process_app_id, app, sizeof app);
}

void copy_subscriber(const nv_flow *flow, nv_live_record *record) {
    std::memcpy(record->subscriber_mac, flow->subscriber_mac, sizeof record->subscriber_mac);
    const uint64_t binding = nv_subscriber_flow_binding(flow);
    if (binding == 0 || !nv_subscriber_binding_retain(binding)) return;
    nv_subscriber_record subscriber{};
    if (nv_subscriber_binding_snapshot(binding, &subscriber)) {
        std::memcpy(record->subscriber_mac, subscriber.mac, sizeof record->subscriber_mac);
        copy_text(record->subscriber_name, sizeof record->subscriber_name, subscriber.name, sizeof subscriber.name);
        copy_text(record->device_label, sizeof record->device_label, subscriber.device, sizeof subscriber.device);
    }
    nv_subscriber_binding_release(binding);
}

} /* namespace */

void live_build_record(const nv_flow_table *table, const nv_flow *flow, nv_live_record *record) {
    std::memset(record, 0, sizeof *record);
    record->creation_seq =
        std::atomic_ref<uint64_t>(table->live->creation_seq[index_of(table, flow)]).load(std::memory_order_relaxed);
    record->first_seen_ms = flow->first_seen_ms;
    record->last_seen_ms = load_last_seen(flow);
    record->bytes_in = flow->bytes_in;
    record->bytes_out = flow->bytes_out;
    record->pkts_in = flow->pkts_in;
    record->pkts_out = flow->pkts_out;
    record->src_ip = flow->src_ip;
    record->dst_ip = flow->dst_ip;
    record->flow_id = flow->flow_id;
    record->base_app = flow->base_app;
    record->app = flow->app;
    record->server_network_delay_us = flow->server_network_delay_us;
    record->client_network_delay_us = flow->client_network_delay_us;
    record->server_data_delay_us = flow->server_data_delay_us;
    record->src_port = flow->src_port;
    record->dst_port = flow->dst_port;
    record->proto = flow->proto;
    record->confirmed = (flow->direction_flags & NV_FLOW_DIR_CONFIRMED) != 0 ? 1 : 0;
    record->client_is_dst = (flow->direction_flags & NV_FLOW_DIR_CLIENT_IS_DST) != 0 ? 1 : 0;
    copy_text(record->hostname, sizeof record->hostname, flow->hostname, sizeof flow->hostname);
    copy_text(record->matched_signature, sizeof record->matched_signature, flow->matched_signature,
              sizeof flow->matched_signature);
    record->classifier_generation = flow->classifier_generation;
    std::memcpy(record->classifiers, flow->classifiers, sizeof record->classifiers);
    std::memcpy(record->scores, flow->scores, sizeof record->scores);
    copy_subscriber(flow, record);
    copy_process(flow, record);
}
