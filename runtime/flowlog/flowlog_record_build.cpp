/* Building a flow-log record from a flow: one time base per flow, client on the src side,
 * interval counters since the flow's last logged record, and the published fields read
 * under their sequence counter. */
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "flowlog/flowlog_internal.h"
#include "plugin/field_store.h"

namespace {

constexpr int kSnapshotAttempts = 16;

uint64_t shifted(uint64_t t, int64_t offset) {
    if (t == 0) return 0;
    const __int128 v = static_cast<__int128>(t) + offset;
    return v >= 1 ? static_cast<uint64_t>(v) : 0;
}

uint64_t minus_or_zero(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

void copy_text(char *out, size_t out_bytes, const char *in, size_t in_bytes) {
    size_t n = strnlen(in, std::min(in_bytes, out_bytes - 1));
    std::memcpy(out, in, n);
    out[n] = '\0';
}

/* The snapshot is rewritten concurrently by plug-ins; every byte is read atomically so a torn
 * read is caught by the sequence check instead of being undefined. */
uint32_t load32(const uint32_t *p) {
    return std::atomic_ref<uint32_t>(*const_cast<uint32_t *>(p)).load(std::memory_order_relaxed);
}
uint16_t load16(const uint16_t *p) {
    return std::atomic_ref<uint16_t>(*const_cast<uint16_t *>(p)).load(std::memory_order_relaxed);
}
uint8_t load8(const uint8_t *p) {
    return std::atomic_ref<uint8_t>(*const_cast<uint8_t *>(p)).load(std::memory_order_relaxed);
}

void load_bytes(uint8_t *out, const uint8_t *in, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = load8(in + i);
}

size_t fixed_width(uint32_t type, uint8_t aux) {
    switch (type) {
    case NV_FLOWLOG_FIELD_U8:
    case NV_FLOWLOG_FIELD_BOOL: return 1;
    case NV_FLOWLOG_FIELD_U16: return 2;
    case NV_FLOWLOG_FIELD_U32:
    case NV_FLOWLOG_FIELD_I32:
    case NV_FLOWLOG_FIELD_FLOAT: return 4;
    case NV_FLOWLOG_FIELD_U64: return 8;
    case NV_FLOWLOG_FIELD_ADDRESS: return aux == 6 ? 16 : 4;
    default: return 0;
    }
}

/* One pass over the snapshot; the caller checks the sequence around it. */
void copy_fields_once(nv_flowlog_record *out, const field_store *store) {
    out->field_count = 0;
    out->field_bytes = 0;
    const uint32_t count = std::min<uint32_t>(load32(&store->header.slot_count), kFieldStoreSlots);
    const uint32_t used = load16(&store->header.used);
    for (uint32_t i = 0; i < count && out->field_count < NV_FLOWLOG_MAX_FIELDS; ++i) {
        const field_slot *s = &store->slots[i];
        const uint32_t id = load32(&s->field_id), type = load32(&s->kind);
        if (id == 0 || type == 0 || type > NV_FLOWLOG_FIELD_ADDRESS) continue;
        nv_flowlog_field f{};
        f.field_id = id;
        f.type = static_cast<uint8_t>(type);
        f.flags = load8(&s->truncated);
        f.length = load16(&s->length);
        if (type == NV_FLOWLOG_FIELD_STRING || type == NV_FLOWLOG_FIELD_BYTES) {
            const uint16_t offset = static_cast<uint16_t>(load8(&s->value[0]) | load8(&s->value[1]) << 8);
            if (uint32_t{offset} + f.length > used || uint32_t{out->field_bytes} + f.length > kFieldStoreDataBytes ||
                uint32_t{offset} + f.length > kFieldStoreDataBytes)
                continue;
            load_bytes(out->field_values + out->field_bytes, store->data + offset, f.length);
            std::memcpy(f.value, &out->field_bytes, sizeof out->field_bytes);
            out->field_bytes = static_cast<uint16_t>(out->field_bytes + f.length);
        } else {
            if (type == NV_FLOWLOG_FIELD_ADDRESS) f.aux = load8(&s->value[16]);
            load_bytes(f.value, s->value, fixed_width(type, f.aux));
        }
        out->fields[out->field_count++] = f;
    }
}

/* false when the snapshot kept changing for every attempt. */
bool copy_fields(nv_flowlog_record *out, const nv_flow *flow) {
    const auto *store = static_cast<const field_store *>(flow->named_fields);
    if (store == nullptr) return true;
    std::atomic_ref<uint32_t> seq(const_cast<uint32_t &>(store->header.write_seq));
    for (int attempt = 0; attempt < kSnapshotAttempts; ++attempt) {
        const uint32_t before = seq.load(std::memory_order_acquire);
        if (before & 1u) {
            sched_yield();
            continue;
        }
        copy_fields_once(out, store);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (seq.load(std::memory_order_relaxed) == before) return true;
    }
    out->field_count = 0;
    out->field_bytes = 0;
    std::memset(out->fields, 0, sizeof out->fields);
    std::memset(out->field_values, 0, sizeof out->field_values);
    return false;
}

} /* namespace */

int64_t flowlog_select_offset(nv_flowlog *logger, const nv_flow *flow) {
    std::atomic_ref<uint64_t> cell(const_cast<uint64_t &>(flow->clock_offset));
    uint64_t current = cell.load(std::memory_order_acquire);
    if ((current & 1u) == 0) {
        uint64_t tag = 1;
        if (logger != nullptr && logger->clock_domain == NV_FLOWLOG_CLOCK_MONOTONIC &&
            logger->offset_valid.load(std::memory_order_acquire) != 0)
            tag = static_cast<uint64_t>(logger->offset_ms.load(std::memory_order_acquire)) * 2u + 1u;
        if (cell.compare_exchange_strong(current, tag, std::memory_order_acq_rel, std::memory_order_acquire))
            current = tag;
    }
    return static_cast<int64_t>(current) >> 1;
}

void flowlog_build_record(nv_flowlog_record *out, nv_flowlog *logger, const nv_flow *flow, uint8_t type,
                          uint8_t end_reason, uint64_t time_ms, uint32_t worker_id, int64_t offset_ms) {
    /* The published-field array and its value bytes (2 KB of the 3 KB) are read only up to
     * field_count and field_bytes, which the copy below sets: clear everything else. */
    std::memset(out, 0, offsetof(nv_flowlog_record, fields));
    std::memset(&out->subscriber_mac, 0, sizeof *out - offsetof(nv_flowlog_record, subscriber_mac));
    out->type = type;
    out->end_reason = end_reason;
    out->worker_id = static_cast<uint16_t>(worker_id);
    out->flow_id = flow->flow_id;

    const int64_t offset = logger != nullptr ? flowlog_select_offset(logger, flow) : offset_ms;
    const bool new_logged =
        std::atomic_ref<uint8_t>(const_cast<uint8_t &>(flow->new_logged)).load(std::memory_order_acquire) != 0;
    const uint64_t last_logged =
        std::atomic_ref<uint64_t>(const_cast<uint64_t &>(flow->last_record_ms)).load(std::memory_order_relaxed);
    const uint64_t start = new_logged && last_logged != 0 ? last_logged : flow->first_seen_ms;

    out->log_ts = shifted(time_ms, offset);
    out->flow_start_ts = shifted(flow->first_seen_ms, offset);
    out->flow_last_ts = shifted(flow->last_seen_ms, offset);
    out->aggregate_duration_ms = minus_or_zero(flow->last_seen_ms, flow->first_seen_ms);
    out->interval_start_ts = shifted(start, offset);
    out->interval_end_ts = out->log_ts;
    out->interval_duration_ms = minus_or_zero(time_ms, start);

    /* The record always names the client first. */
    const bool swap = (flow->direction_flags & NV_FLOW_DIR_CLIENT_IS_DST) != 0;
    const nv_ip_addr &client = swap ? flow->dst_ip : flow->src_ip;
    const nv_ip_addr &server = swap ? flow->src_ip : flow->dst_ip;
    /* The flow counts packets and their times per direction of the client side already (the
     * packet path corrects the direction before counting), like the byte counters: only the
     * endpoints need swapping. */
    out->first_seen_c2s = shifted(flow->first_seen_c2s, offset);
    out->last_seen_c2s = shifted(flow->last_seen_c2s, offset);
    out->first_seen_s2c = shifted(flow->first_seen_s2c, offset);
    out->last_seen_s2c = shifted(flow->last_seen_s2c, offset);
    out->server_network_delay = flow->server_network_delay_us;
    out->client_network_delay = flow->client_network_delay_us;
    out->server_data_delay = flow->server_data_delay_us;
    out->ip_version = flow->src_ip.version == 6 ? 6 : 4;
    out->proto = flow->proto;
    out->src_port = swap ? flow->dst_port : flow->src_port;
    out->dst_port = swap ? flow->src_port : flow->dst_port;
    if (out->ip_version == 6) {
        std::memcpy(out->src_ip6, client.addr, 16);
        std::memcpy(out->dst_ip6, server.addr, 16);
    } else {
        std::memcpy(&out->src_ip4, client.addr, 4);
        std::memcpy(&out->dst_ip4, server.addr, 4);
    }
    out->base_app_id = flow->base_app;
    out->app_id = flow->app;
    out->action = flow->action;
    out->flow_type = flow->type;
    out->flags = flow->state_flags;

    out->aggregate_bytes_in = flow->bytes_in;
    out->aggregate_bytes_out = flow->bytes_out;
    out->aggregate_bytes_total = flow->bytes_in + flow->bytes_out;
    out->aggregate_pkts_in = flow->pkts_in;
    out->aggregate_pkts_out = flow->pkts_out;
    out->aggregate_pkts_total = flow->pkts_in + flow->pkts_out;
    const nv_flow_record_counts base = new_logged ? flow->last_record_counts : nv_flow_record_counts{};
    out->interval_bytes_in = minus_or_zero(flow->bytes_in, base.bytes_in);
    out->interval_bytes_out = minus_or_zero(flow->bytes_out, base.bytes_out);
    out->interval_bytes_total = out->interval_bytes_in + out->interval_bytes_out;
    out->interval_pkts_in = static_cast<uint32_t>(minus_or_zero(flow->pkts_in, base.pkts_in));
    out->interval_pkts_out = static_cast<uint32_t>(minus_or_zero(flow->pkts_out, base.pkts_out));
    out->interval_pkts_total = out->interval_pkts_in + out->interval_pkts_out;
    if (time_ms > start) {
        const uint64_t d = out->interval_duration_ms;
        out->interval_bps_in = static_cast<uint64_t>(static_cast<unsigned __int128>(out->interval_bytes_in) * 8000 / d);
        out->interval_bps_out =
            static_cast<uint64_t>(static_cast<unsigned __int128>(out->interval_bytes_out) * 8000 / d);
        out->interval_bps_total =
            static_cast<uint64_t>(static_cast<unsigned __int128>(out->interval_bytes_total) * 8000 / d);
    }
    out->bytes_blocked = flow->bytes_blocked;
    out->bytes_shaped = flow->bytes_shaped;

    copy_text(out->hostname, sizeof out->hostname, flow->hostname, sizeof flow->hostname);
    if (flow->matched_signature[0] != '\0')
        copy_text(out->matched_signature, sizeof out->matched_signature, flow->matched_signature,
                  sizeof flow->matched_signature);

    out->classifier_generation = flow->classifier_generation;
    std::memcpy(out->classifier_values, flow->classifiers, sizeof out->classifier_values);
    for (int i = 0; i < NV_FLOWLOG_SCORES; ++i)
        out->score_pairs[i] = nv_flowlog_score_pair{flow->scores[i].score, flow->scores[i].level};

    if (!copy_fields(out, flow) && logger != nullptr) logger->snapshots_dropped.fetch_add(1, std::memory_order_relaxed);
}

void flowlog_copy_subscriber_label(char out[NV_FLOWLOG_LABEL_BYTES], const char *label, size_t label_bytes) {
    const size_t len = strnlen(label, label_bytes);
    constexpr size_t kKeep = NV_FLOWLOG_LABEL_BYTES - 1;
    size_t n = len;
    if (len >= kKeep) {
        const auto *b = reinterpret_cast<const unsigned char *>(label);
        size_t lead = kKeep - 1;
        while (lead > 0 && (b[lead] & 0xC0u) == 0x80u) --lead;
        const unsigned char c = b[lead];
        const size_t width = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
        n = lead + width <= kKeep ? kKeep : lead;
    }
    std::memcpy(out, label, n);
    out[n] = '\0';
}
