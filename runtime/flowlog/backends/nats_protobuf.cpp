/*
 * The NATS payload: one FlowLogMessage of wire schema 1, written straight into the caller's
 * buffer with a bounds check on every byte. Text fields are proto3 strings, which decoders
 * refuse unless they are UTF-8, so traffic text is repaired to U+FFFD on the way out
 * (well-formed text is copied byte for byte).
 */
#include <cstring>

#include "base/utf8.h"
#include "nv/nv_field_catalog.h"
#include "nv/nv_flowlog_nats.h"

namespace {

constexpr uint32_t kWireVarint = 0;
constexpr uint32_t kWireLength = 2;
constexpr uint32_t kWireFixed32 = 5;
constexpr size_t kNamedFieldScratch = 1024;
constexpr size_t kPolicyScratch = 144;

struct pb_writer {
    uint8_t *buf;
    size_t cap;
    size_t len;
    bool failed;
};

void put_byte(pb_writer &w, uint8_t b) {
    if (w.failed || w.len >= w.cap) {
        w.failed = true;
        return;
    }
    w.buf[w.len++] = b;
}

void put_bytes(pb_writer &w, const void *bytes, size_t length) {
    if (w.failed || length > w.cap - w.len) {
        w.failed = true;
        return;
    }
    if (length != 0) std::memcpy(w.buf + w.len, bytes, length);
    w.len += length;
}

void put_varint(pb_writer &w, uint64_t v) {
    while (v >= 0x80) {
        put_byte(w, static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    put_byte(w, static_cast<uint8_t>(v));
}

void put_key(pb_writer &w, uint32_t field, uint32_t wire) { put_varint(w, (uint64_t{field} << 3) | wire); }

void put_uint(pb_writer &w, uint32_t field, uint64_t v) {
    if (v == 0) return;
    put_key(w, field, kWireVarint);
    put_varint(w, v);
}

uint32_t zigzag32(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }

void put_sint(pb_writer &w, uint32_t field, int32_t v) {
    if (v == 0) return;
    put_key(w, field, kWireVarint);
    put_varint(w, zigzag32(v));
}

/* One length-delimited field, written even when empty. */
void protobuf_write_bytes_field_always(pb_writer &w, uint32_t field, const void *bytes, size_t length) {
    put_key(w, field, kWireLength);
    put_varint(w, length);
    put_bytes(w, bytes, length);
}

/* A string field, repaired to UTF-8, written even when empty. */
void put_string_always(pb_writer &w, uint32_t field, const char *text, size_t length) {
    if (utf8_is_well_formed(text, length)) {
        protobuf_write_bytes_field_always(w, field, text, length);
        return;
    }
    put_key(w, field, kWireLength);
    put_varint(w, utf8_repaired_length(text, length));
    utf8_repair_each(text, length, [&](const char *piece, size_t n) { put_bytes(w, piece, n); });
}

/* A terminated text of a fixed-width member; a member without terminator fails the record. */
void put_text(pb_writer &w, uint32_t field, const char *text, size_t width) {
    const size_t length = strnlen(text, width);
    if (length == width) {
        w.failed = true;
        return;
    }
    if (length != 0) put_string_always(w, field, text, length);
}

void put_message(pb_writer &w, uint32_t field, const pb_writer &element) {
    if (element.failed) {
        w.failed = true;
        return;
    }
    protobuf_write_bytes_field_always(w, field, element.buf, element.len);
}

void encode_named_field(pb_writer &w, const nv_flowlog_record &r, const nv_flowlog_field &f) {
    uint8_t scratch[kNamedFieldScratch];
    pb_writer e{scratch, sizeof scratch, 0, false};
    if (f.type < NV_FLOWLOG_FIELD_STRING || f.type > NV_FLOWLOG_FIELD_ADDRESS) {
        w.failed = true;
        return;
    }
    nv_field_def_snapshot def{};
    const bool known = nv_runtime_field_catalog_snapshot_any(f.field_id, &def) == 1;
    if (known && def.type != f.type) {
        w.failed = true;
        return;
    }
    put_uint(e, 1, f.field_id);
    if (known) {
        put_text(e, 2, def.canonical_name, sizeof def.canonical_name);
        put_text(e, 3, def.json_key, sizeof def.json_key);
    }
    put_uint(e, 4, f.type);
    put_uint(e, 5, f.flags);
    put_uint(e, 6, f.aux);
    put_uint(e, 7, f.length);
    switch (f.type) {
    case NV_FLOWLOG_FIELD_STRING:
    case NV_FLOWLOG_FIELD_BYTES: {
        uint16_t offset;
        std::memcpy(&offset, f.value, sizeof offset);
        if (size_t{offset} + f.length > r.field_bytes || r.field_bytes > sizeof r.field_values) {
            w.failed = true;
            return;
        }
        const char *bytes = reinterpret_cast<const char *>(r.field_values + offset);
        if (f.type == NV_FLOWLOG_FIELD_STRING)
            put_string_always(e, 8, bytes, f.length);
        else
            protobuf_write_bytes_field_always(e, 9, bytes, f.length);
        break;
    }
    case NV_FLOWLOG_FIELD_U8:
    case NV_FLOWLOG_FIELD_U16:
    case NV_FLOWLOG_FIELD_U32:
    case NV_FLOWLOG_FIELD_U64: {
        uint64_t v = 0;
        if (f.type == NV_FLOWLOG_FIELD_U8) v = f.value[0];
        if (f.type == NV_FLOWLOG_FIELD_U16) {
            uint16_t x;
            std::memcpy(&x, f.value, sizeof x);
            v = x;
        }
        if (f.type == NV_FLOWLOG_FIELD_U32) {
            uint32_t x;
            std::memcpy(&x, f.value, sizeof x);
            v = x;
        }
        if (f.type == NV_FLOWLOG_FIELD_U64) std::memcpy(&v, f.value, sizeof v);
        put_key(e, 10, kWireVarint);
        put_varint(e, v);
        break;
    }
    case NV_FLOWLOG_FIELD_I32: {
        int32_t x;
        std::memcpy(&x, f.value, sizeof x);
        put_key(e, 11, kWireVarint);
        put_varint(e, zigzag32(x));
        break;
    }
    case NV_FLOWLOG_FIELD_BOOL:
        put_key(e, 12, kWireVarint);
        put_varint(e, f.value[0]);
        break;
    case NV_FLOWLOG_FIELD_FLOAT: {
        uint32_t bits;
        std::memcpy(&bits, f.value, sizeof bits);
        put_key(e, 13, kWireFixed32);
        const uint8_t le[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                               static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
        put_bytes(e, le, sizeof le);
        break;
    }
    case NV_FLOWLOG_FIELD_ADDRESS:
        if (f.aux != 4 && f.aux != 6) {
            w.failed = true;
            return;
        }
        protobuf_write_bytes_field_always(e, 14, f.value, f.aux == 4 ? 4 : 16);
        break;
    }
    put_message(w, 54, e);
}

bool mac_present(const uint8_t mac[6]) {
    for (int i = 0; i < 6; i++)
        if (mac[i] != 0) return true;
    return false;
}

void encode(pb_writer &w, const nv_flowlog_record &r, const nv_flowlog_names &n, const char *source_id,
            const char *message_id) {
    put_key(w, 1, kWireVarint);
    put_varint(w, 1);
    put_string_always(w, 2, source_id, std::strlen(source_id));
    put_string_always(w, 3, message_id, std::strlen(message_id));
    put_key(w, 4, kWireVarint);
    put_varint(w, r.type);
    put_uint(w, 5, r.end_reason);
    put_uint(w, 6, r.worker_id);
    put_uint(w, 7, r.flow_id);
    put_uint(w, 8, r.log_ts);
    put_uint(w, 9, r.flow_start_ts);
    put_uint(w, 10, r.flow_last_ts);
    put_uint(w, 11, r.aggregate_duration_ms);
    put_uint(w, 12, r.interval_start_ts);
    put_uint(w, 13, r.interval_end_ts);
    put_uint(w, 14, r.interval_duration_ms);
    put_uint(w, 15, r.first_seen_c2s);
    put_uint(w, 16, r.last_seen_c2s);
    put_uint(w, 17, r.first_seen_s2c);
    put_uint(w, 18, r.last_seen_s2c);
    put_sint(w, 19, r.server_network_delay);
    put_sint(w, 20, r.client_network_delay);
    put_sint(w, 21, r.server_data_delay);
    if (r.ip_version != 0) {
        put_uint(w, 22, r.ip_version);
        if (r.ip_version == 6) {
            protobuf_write_bytes_field_always(w, 23, r.src_ip6, 16);
            protobuf_write_bytes_field_always(w, 24, r.dst_ip6, 16);
        } else if (r.ip_version == 4) {
            protobuf_write_bytes_field_always(w, 23, &r.src_ip4, 4);
            protobuf_write_bytes_field_always(w, 24, &r.dst_ip4, 4);
        } else {
            w.failed = true;
        }
    }
    put_uint(w, 25, r.src_port);
    put_uint(w, 26, r.dst_port);
    put_uint(w, 27, r.proto);
    put_uint(w, 28, r.base_app_id);
    put_text(w, 29, n.base_app, sizeof n.base_app);
    put_uint(w, 30, r.app_id);
    put_text(w, 31, n.app, sizeof n.app);
    put_text(w, 32, r.matched_signature, sizeof r.matched_signature);
    put_uint(w, 33, r.action);
    put_uint(w, 34, r.flow_type);
    put_uint(w, 35, r.flags);
    put_uint(w, 36, r.aggregate_bytes_in);
    put_uint(w, 37, r.aggregate_bytes_out);
    put_uint(w, 38, r.aggregate_bytes_total);
    put_uint(w, 39, r.aggregate_pkts_in);
    put_uint(w, 40, r.aggregate_pkts_out);
    put_uint(w, 41, r.aggregate_pkts_total);
    put_uint(w, 42, r.interval_bytes_in);
    put_uint(w, 43, r.interval_bytes_out);
    put_uint(w, 44, r.interval_bytes_total);
    put_uint(w, 45, r.interval_pkts_in);
    put_uint(w, 46, r.interval_pkts_out);
    put_uint(w, 47, r.interval_pkts_total);
    put_uint(w, 48, r.interval_bps_in);
    put_uint(w, 49, r.interval_bps_out);
    put_uint(w, 50, r.interval_bps_total);
    put_uint(w, 51, r.bytes_blocked);
    put_uint(w, 52, r.bytes_shaped);
    put_text(w, 53, r.hostname, sizeof r.hostname);
    if (r.field_count > NV_FLOWLOG_MAX_FIELDS) w.failed = true;
    for (uint16_t i = 0; i < r.field_count && !w.failed; i++) encode_named_field(w, r, r.fields[i]);
    if (mac_present(r.subscriber_mac)) protobuf_write_bytes_field_always(w, 55, r.subscriber_mac, 6);
    put_text(w, 56, r.subscriber_name, sizeof r.subscriber_name);
    put_text(w, 57, r.device_detected, sizeof r.device_detected);
    if (n.classifier_count > NV_FLOWLOG_CLASSIFIERS) w.failed = true;
    for (uint8_t i = 0; i < n.classifier_count && !w.failed; i++) {
        const nv_flowlog_classifier_name &c = n.classifiers[i];
        uint8_t scratch[kPolicyScratch];
        pb_writer e{scratch, sizeof scratch, 0, false};
        put_uint(e, 1, c.slot);
        put_uint(e, 2, c.value_index);
        put_text(e, 3, c.name, sizeof c.name);
        put_text(e, 4, c.value, sizeof c.value);
        put_message(w, 58, e);
    }
    put_text(w, 59, n.classifier_revision, sizeof n.classifier_revision);
    put_text(w, 60, n.app_category, sizeof n.app_category);
    put_text(w, 61, n.app_vendor, sizeof n.app_vendor);
    if (n.score_count > NV_FLOWLOG_SCORES) w.failed = true;
    for (uint8_t i = 0; i < n.score_count && !w.failed; i++) {
        const nv_flowlog_score_name &s = n.scores[i];
        uint8_t scratch[kPolicyScratch];
        pb_writer e{scratch, sizeof scratch, 0, false};
        put_uint(e, 1, s.slot);
        put_uint(e, 2, s.rating);
        put_uint(e, 3, s.term_index);
        put_text(e, 4, s.name, sizeof s.name);
        put_text(e, 5, s.term, sizeof s.term);
        put_message(w, 62, e);
    }
}

} /* namespace */

int nv_flowlog_protobuf_v1_encode(const nv_flowlog_record *record, const nv_flowlog_names *names, const char *source_id,
                                  const char *message_id, uint8_t *out, size_t capacity, size_t *out_length) {
    if (out_length != nullptr) *out_length = 0;
    if (record == nullptr || names == nullptr || source_id == nullptr || message_id == nullptr || out == nullptr ||
        out_length == nullptr || source_id[0] == '\0' || message_id[0] == '\0' || capacity == 0)
        return -2;
    if (record->type < NV_FLOWLOG_NEW || record->type > NV_FLOWLOG_END) return -2;
    pb_writer w{out, capacity, 0, false};
    encode(w, *record, *names, source_id, message_id);
    if (w.failed) return -2;
    *out_length = w.len;
    return 0;
}
