#include "flowlog/record_json.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "base/errno_map.h"
#include "base/jsonw.h"
#include "flowlog/record_text.h"
#include "nv/nv_errno.h"
#include "nv/nv_flowlog_json.h"

namespace {

/* The object is assembled in one per-thread buffer and handed to the stream in one write, so
 * a line never interleaves with other output and stdio locks once per record. The bound holds
 * the six groups, both names objects and every text field escaped at six bytes per byte. */
constexpr size_t kObjectBytes = 64 * 1024;
thread_local char t_object[kObjectBytes];

struct object_out {
    jsonw w;
    bool pretty;
    bool first;
};

void put(object_out &o, const char *text) { jsonw_append_raw(&o.w, text); }

void key(object_out &o, const char *name) {
    if (o.pretty)
        put(o, o.first ? "  \"" : ",\n  \"");
    else
        put(o, o.first ? "\"" : ",\"");
    o.first = false;
    put(o, name);
    put(o, o.pretty ? "\": " : "\":");
}

void member_u64(object_out &o, const char *name, uint64_t value) {
    key(o, name);
    jsonw_append_u64(&o.w, value);
}

void member_i64(object_out &o, const char *name, int64_t value) {
    key(o, name);
    jsonw_append_i64(&o.w, value);
}

void member_text(object_out &o, const char *name, const char *text, size_t max_length) {
    key(o, name);
    jsonw_append_escaped_text(&o.w, text, max_length);
}

/* A group or names JSON, or null when it could not be rendered. */
void member_json(object_out &o, const char *name, const char *json, int length) {
    key(o, name);
    if (length < 0)
        put(o, "null");
    else
        jsonw_append_raw_bytes(&o.w, json, static_cast<size_t>(length));
}

bool group_empty(const char *json, int length) {
    return length < 0 || (length == 2 && std::memcmp(json, "{}", 2) == 0);
}

thread_local char t_groups[NV_FLOWLOG_GROUP_COUNT * NV_FLOWLOG_GROUP_BYTES];

} /* namespace */

long flowlog_write_record_json(FILE *stream, const nv_flowlog_record *record, const nv_flowlog_names *names,
                               bool pretty) {
    if (stream == nullptr || record == nullptr || names == nullptr) return -1;
    const nv_flowlog_record &r = *record;
    const nv_flowlog_names &n = *names;

    char timestamp[kFlowlogTimestampBytes], flow_id[12], src[kFlowlogAddressBytes], dst[kFlowlogAddressBytes],
        mac[kFlowlogMacBytes];
    flowlog_format_timestamp(r.log_ts, timestamp);
    flowlog_format_flow_id(r.flow_id, flow_id);
    flowlog_format_addresses(&r, src, dst);
    flowlog_format_mac(r.subscriber_mac, mac);

    char classifiers[4096], scores[4096];
    const int classifiers_len = nv_backend_classifiers_json(&n, classifiers, sizeof classifiers);
    const int scores_len = nv_backend_scores_json(&n, scores, sizeof scores);
    int group_len[NV_FLOWLOG_GROUP_COUNT];
    nv_flowlog_record_groups_json(&r, t_groups, group_len);
    auto group = [&](int index) { return t_groups + (index - 1) * NV_FLOWLOG_GROUP_BYTES; };

    object_out o{{}, pretty, true};
    jsonw_init(&o.w, t_object, sizeof t_object);
    put(o, pretty ? "{\n" : "{");
    member_u64(o, "schema_version", NV_FLOWLOG_SCHEMA_VERSION);
    member_text(o, "timestamp", timestamp, sizeof timestamp);
    member_text(o, "type", nv_backend_log_type_str(r.type), 16);
    member_u64(o, "worker_id", r.worker_id);
    member_text(o, "flow_id", flow_id, sizeof flow_id);
    member_u64(o, "ip_version", r.ip_version);
    member_text(o, "src_ip", src, sizeof src);
    member_text(o, "dst_ip", dst, sizeof dst);
    member_u64(o, "src_port", r.src_port);
    member_u64(o, "dst_port", r.dst_port);
    member_text(o, "proto", flowlog_proto_name(r.proto), 16);
    member_u64(o, "base_app_id", r.base_app_id);
    member_text(o, "base_app", n.base_app, sizeof n.base_app);
    member_u64(o, "app_id", r.app_id);
    member_text(o, "app", n.app, sizeof n.app);
    member_text(o, "app_category", n.app_category, sizeof n.app_category);
    member_text(o, "app_vendor", n.app_vendor, sizeof n.app_vendor);
    member_text(o, "matched_signature", r.matched_signature, sizeof r.matched_signature);
    member_u64(o, "action", r.action);
    member_json(o, "classifiers", classifiers, classifiers_len);
    member_text(o, "classifier_revision", n.classifier_revision, sizeof n.classifier_revision);
    member_json(o, "scores", scores, scores_len);
    member_u64(o, "bytes_blocked", r.bytes_blocked);
    member_u64(o, "flow_start_ts", r.flow_start_ts);
    member_u64(o, "flow_last_ts", r.flow_last_ts);
    member_u64(o, "log_ts", r.log_ts);
    member_u64(o, "aggregate_duration_ms", r.aggregate_duration_ms);
    member_u64(o, "aggregate_bytes_in", r.aggregate_bytes_in);
    member_u64(o, "aggregate_bytes_out", r.aggregate_bytes_out);
    member_u64(o, "aggregate_bytes_total", r.aggregate_bytes_total);
    member_u64(o, "aggregate_pkts_in", r.aggregate_pkts_in);
    member_u64(o, "aggregate_pkts_out", r.aggregate_pkts_out);
    member_u64(o, "aggregate_pkts_total", r.aggregate_pkts_total);
    member_u64(o, "interval_start_ts", r.interval_start_ts);
    member_u64(o, "interval_end_ts", r.interval_end_ts);
    member_u64(o, "interval_duration_ms", r.interval_duration_ms);
    member_u64(o, "interval_bytes_in", r.interval_bytes_in);
    member_u64(o, "interval_bytes_out", r.interval_bytes_out);
    member_u64(o, "interval_bytes_total", r.interval_bytes_total);
    member_u64(o, "interval_pkts_in", r.interval_pkts_in);
    member_u64(o, "interval_pkts_out", r.interval_pkts_out);
    member_u64(o, "interval_pkts_total", r.interval_pkts_total);
    member_u64(o, "interval_bps_in", r.interval_bps_in);
    member_u64(o, "interval_bps_out", r.interval_bps_out);
    member_u64(o, "interval_bps_total", r.interval_bps_total);
    member_u64(o, "first_seen_c2s", r.first_seen_c2s);
    member_u64(o, "last_seen_c2s", r.last_seen_c2s);
    member_u64(o, "first_seen_s2c", r.first_seen_s2c);
    member_u64(o, "last_seen_s2c", r.last_seen_s2c);
    member_i64(o, "server_network_delay", r.server_network_delay);
    member_i64(o, "client_network_delay", r.client_network_delay);
    member_i64(o, "server_data_delay", r.server_data_delay);
    member_text(o, "end_reason", nv_backend_end_reason_str(r.end_reason), 16);
    member_text(o, "hostname", r.hostname, sizeof r.hostname);
    member_json(o, "inspection", group(NV_FLOWLOG_GROUP_INSPECTION), group_len[0]);
    member_json(o, "behavior", group(NV_FLOWLOG_GROUP_BEHAVIOR), group_len[1]);
    member_json(o, "analysis", group(NV_FLOWLOG_GROUP_ANALYSIS), group_len[2]);
    member_json(o, "heuristics", group(NV_FLOWLOG_GROUP_HEURISTICS), group_len[3]);
    if (!group_empty(group(NV_FLOWLOG_GROUP_GEO), group_len[4]))
        member_json(o, "geo", group(NV_FLOWLOG_GROUP_GEO), group_len[4]);
    if (!group_empty(group(NV_FLOWLOG_GROUP_PROCESS), group_len[5]))
        member_json(o, "process", group(NV_FLOWLOG_GROUP_PROCESS), group_len[5]);
    member_text(o, "subscriber_id", mac, sizeof mac);
    member_text(o, "subscriber_name", r.subscriber_name, sizeof r.subscriber_name);
    key(o, "device");
    put(o, pretty ? "{\"detected\": " : "{\"detected\":");
    jsonw_append_escaped_text(&o.w, r.device_detected, sizeof r.device_detected);
    put(o, "}");
    put(o, pretty ? "\n}\n" : "}\n");
    if (o.w.overflow) return -1; /* beyond the bound above: never written cut */
    if (std::fwrite(o.w.buf, 1, o.w.len, stream) != o.w.len) return -1;
    return static_cast<long>(o.w.len);
}

int nv_backend_format_json(const nv_flowlog_record *record, const nv_flowlog_names *names, char *buf, size_t size) {
    if (record == nullptr || names == nullptr || buf == nullptr || size <= 1) return -NV_EINVAL;
    buf[0] = '\0';
    FILE *stream = fmemopen(buf, size, "w");
    if (stream == nullptr) {
        const int native = errno != 0 ? errno : ENOMEM;
        return -nv_errno_from_native(native);
    }
    const long written = flowlog_write_record_json(stream, record, names, false);
    const bool flushed = std::fflush(stream) == 0;
    const bool closed = std::fclose(stream) == 0;
    if (written < 0 || !flushed || !closed || static_cast<size_t>(written) >= size) {
        buf[0] = '\0';
        return -NV_ENOSPC;
    }
    buf[written] = '\0';
    return static_cast<int>(written);
}
