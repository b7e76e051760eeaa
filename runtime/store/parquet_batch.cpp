/* Filling one row of the current batch on the producing thread: numbers as 64-bit words, texts
 * copied into the batch arena with invalid UTF-8 repaired. A row that cannot be stored whole is
 * rolled back, so a batch never holds half a row. */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"
#include "flowlog/record_text.h"
#include "nv/nv_flowlog_json.h"
#include "store/parquet_writer_internal.h"

namespace {

/* Makes room for a repaired copy of length bytes (at most three bytes per input byte). */
bool arena_reserve(pq_batch *b, size_t length) {
    const uint64_t need = uint64_t(b->arena_fill) + 3ull * length;
    if (need <= b->arena_size) return true;
    if (need > kPqArenaMax) return false;
    uint64_t size = b->arena_size ? b->arena_size : kPqArenaPerRow;
    while (size < need) size *= 2;
    if (size > kPqArenaMax) size = kPqArenaMax;
    char *grown = static_cast<char *>(std::realloc(b->arena, size));
    if (grown == nullptr) return false;
    b->arena = grown;
    b->arena_size = size;
    return true;
}

bool put_text(pq_batch *b, int column, uint32_t row, const char *text, size_t length) {
    if (text == nullptr) length = 0;
    if (!arena_reserve(b, length)) return false;
    const size_t offset = b->arena_fill;
    size_t n = 0;
    if (length > 0) {
        utf8_repair_each(text, length, [&](const char *piece, size_t piece_length) {
            std::memcpy(b->arena + offset + n, piece, piece_length);
            n += piece_length;
        });
    }
    b->arena_fill += n;
    b->column(column)[row] = pq_text_slot(uint32_t(offset), uint32_t(n));
    return true;
}

/* A fixed-width record field: up to its width or its terminator. */
bool put_field(pq_batch *b, int column, uint32_t row, const char *field, size_t width) {
    return put_text(b, column, row, field, strnlen(field, width));
}

bool put_cstr(pq_batch *b, int column, uint32_t row, const char *text) {
    return put_text(b, column, row, text, text ? std::strlen(text) : 0);
}

/* Empty or "{}" is stored as length 0 and written as null. */
bool put_nullable_json(pq_batch *b, int column, uint32_t row, const char *text, int32_t length) {
    if (text == nullptr || length <= 0 || (length == 2 && std::memcmp(text, "{}", 2) == 0)) length = 0;
    return put_text(b, column, row, text, size_t(length));
}

bool put_json(pq_batch *b, int column, uint32_t row, const char *text, int32_t length) {
    if (text == nullptr || length < 0) length = 0;
    return put_text(b, column, row, text, size_t(length));
}

} /* namespace */

int pq_add_row(nv_parquet_writer *w, const nv_flowlog_record *r, const nv_flowlog_names *n, const char *const groups[6],
               const int32_t lengths[6]) {
    /* Every batch is queued or being written: wait for the writer thread to free one. A busy
     * writer is no reason to lose a record; the logger's rings absorb the wait. */
    if (w->current == nullptr) {
        std::unique_lock<std::mutex> lock(w->mutex);
        w->idle_cv.wait(lock, [&] { return w->free_count > 0; });
        w->current = w->free_stack[--w->free_count];
    }
    pq_batch *b = w->current;
    if (b->rows == 0) b->first_row_ns = w->monotonic_ns();
    const uint32_t row = b->rows;
    const size_t arena_before = b->arena_fill;
    auto num = [&](int column, uint64_t value) { b->column(column)[row] = value; };

    static const nv_flowlog_names kNoNames{};
    if (n == nullptr) n = &kNoNames;
    char flow_id[9];
    flowlog_format_flow_id(r->flow_id, flow_id);
    char src[kFlowlogAddressBytes], dst[kFlowlogAddressBytes];
    flowlog_format_addresses(r, src, dst);
    char mac[kFlowlogMacBytes];
    flowlog_format_mac(r->subscriber_mac, mac);
    char classifiers[4096], scores[4096];
    int classifiers_len = nv_backend_classifiers_json(n, classifiers, sizeof classifiers);
    int scores_len = nv_backend_scores_json(n, scores, sizeof scores);

    /* The hidden usage key: the process's application_id when it is a short string. */
    char app_id_text[509];
    int app_id_len = -1;
    const char *process = groups[5];
    if (process != nullptr && lengths[5] > 2)
        app_id_len = nv_parquet_json_string_member(process, size_t(lengths[5]), "application_id", app_id_text,
                                                   sizeof app_id_text);

    num(NV_PQ_FLOW_SCHEMA_VERSION, NV_PARQUET_SCHEMA_VERSION);
    num(NV_PQ_FLOW_TIMESTAMP, r->log_ts);
    num(NV_PQ_FLOW_IP_VERSION, r->ip_version);
    num(NV_PQ_FLOW_SRC_PORT, r->src_port);
    num(NV_PQ_FLOW_DST_PORT, r->dst_port);
    num(NV_PQ_FLOW_BASE_APP_ID, r->base_app_id);
    num(NV_PQ_FLOW_APP_ID, r->app_id);
    num(NV_PQ_FLOW_ACTION, r->action);
    num(NV_PQ_FLOW_BYTES_BLOCKED, r->bytes_blocked);
    num(NV_PQ_FLOW_FLOW_START_TS, r->flow_start_ts);
    num(NV_PQ_FLOW_FLOW_LAST_TS, r->flow_last_ts);
    num(NV_PQ_FLOW_LOG_TS, r->log_ts);
    num(NV_PQ_FLOW_AGGREGATE_DURATION_MS, r->aggregate_duration_ms);
    num(NV_PQ_FLOW_AGGREGATE_BYTES_IN, r->aggregate_bytes_in);
    num(NV_PQ_FLOW_AGGREGATE_BYTES_OUT, r->aggregate_bytes_out);
    num(NV_PQ_FLOW_AGGREGATE_BYTES_TOTAL, r->aggregate_bytes_total);
    num(NV_PQ_FLOW_AGGREGATE_PKTS_IN, r->aggregate_pkts_in);
    num(NV_PQ_FLOW_AGGREGATE_PKTS_OUT, r->aggregate_pkts_out);
    num(NV_PQ_FLOW_AGGREGATE_PKTS_TOTAL, r->aggregate_pkts_total);
    num(NV_PQ_FLOW_INTERVAL_START_TS, r->interval_start_ts);
    num(NV_PQ_FLOW_INTERVAL_END_TS, r->interval_end_ts);
    num(NV_PQ_FLOW_INTERVAL_DURATION_MS, r->interval_duration_ms);
    num(NV_PQ_FLOW_INTERVAL_BYTES_IN, r->interval_bytes_in);
    num(NV_PQ_FLOW_INTERVAL_BYTES_OUT, r->interval_bytes_out);
    num(NV_PQ_FLOW_INTERVAL_BYTES_TOTAL, r->interval_bytes_total);
    num(NV_PQ_FLOW_INTERVAL_PKTS_IN, r->interval_pkts_in);
    num(NV_PQ_FLOW_INTERVAL_PKTS_OUT, r->interval_pkts_out);
    num(NV_PQ_FLOW_INTERVAL_PKTS_TOTAL, r->interval_pkts_total);
    num(NV_PQ_FLOW_INTERVAL_BPS_IN, r->interval_bps_in);
    num(NV_PQ_FLOW_INTERVAL_BPS_OUT, r->interval_bps_out);
    num(NV_PQ_FLOW_INTERVAL_BPS_TOTAL, r->interval_bps_total);
    num(NV_PQ_FLOW_FIRST_SEEN_C2S, r->first_seen_c2s);
    num(NV_PQ_FLOW_LAST_SEEN_C2S, r->last_seen_c2s);
    num(NV_PQ_FLOW_FIRST_SEEN_S2C, r->first_seen_s2c);
    num(NV_PQ_FLOW_LAST_SEEN_S2C, r->last_seen_s2c);
    num(NV_PQ_FLOW_SERVER_NETWORK_DELAY, uint64_t(int64_t(r->server_network_delay)));
    num(NV_PQ_FLOW_CLIENT_NETWORK_DELAY, uint64_t(int64_t(r->client_network_delay)));
    num(NV_PQ_FLOW_SERVER_DATA_DELAY, uint64_t(int64_t(r->server_data_delay)));

    const bool ok =
        put_cstr(b, NV_PQ_FLOW_TYPE, row, nv_backend_log_type_str(r->type)) &&
        put_cstr(b, NV_PQ_FLOW_FLOW_ID, row, flow_id) && put_cstr(b, NV_PQ_FLOW_SRC_IP, row, src) &&
        put_cstr(b, NV_PQ_FLOW_DST_IP, row, dst) && put_cstr(b, NV_PQ_FLOW_PROTO, row, flowlog_proto_name(r->proto)) &&
        put_field(b, NV_PQ_FLOW_BASE_APP, row, n->base_app, sizeof n->base_app) &&
        put_field(b, NV_PQ_FLOW_APP, row, n->app, sizeof n->app) &&
        put_field(b, NV_PQ_FLOW_APP_CATEGORY, row, n->app_category, sizeof n->app_category) &&
        put_field(b, NV_PQ_FLOW_APP_VENDOR, row, n->app_vendor, sizeof n->app_vendor) &&
        put_field(b, NV_PQ_FLOW_MATCHED_SIGNATURE, row, r->matched_signature, sizeof r->matched_signature) &&
        put_json(b, NV_PQ_FLOW_CLASSIFIERS, row, classifiers, classifiers_len) &&
        put_field(b, NV_PQ_FLOW_CLASSIFIER_REVISION, row, n->classifier_revision, sizeof n->classifier_revision) &&
        put_json(b, NV_PQ_FLOW_SCORES, row, scores, scores_len) &&
        put_cstr(b, NV_PQ_FLOW_END_REASON, row, nv_backend_end_reason_str(r->end_reason)) &&
        put_field(b, NV_PQ_FLOW_HOSTNAME, row, r->hostname, sizeof r->hostname) &&
        put_json(b, NV_PQ_FLOW_INSPECTION, row, groups[0], lengths[0]) &&
        put_json(b, NV_PQ_FLOW_BEHAVIOR, row, groups[1], lengths[1]) &&
        put_json(b, NV_PQ_FLOW_ANALYSIS, row, groups[2], lengths[2]) &&
        put_json(b, NV_PQ_FLOW_HEURISTICS, row, groups[3], lengths[3]) &&
        put_nullable_json(b, NV_PQ_FLOW_GEO, row, groups[4], lengths[4]) &&
        put_nullable_json(b, NV_PQ_FLOW_PROCESS, row, groups[5], lengths[5]) &&
        put_cstr(b, NV_PQ_FLOW_SUBSCRIBER_ID, row, mac) &&
        put_field(b, NV_PQ_FLOW_SUBSCRIBER_NAME, row, r->subscriber_name, sizeof r->subscriber_name) &&
        put_field(b, NV_PQ_FLOW_DEVICE, row, r->device_detected, sizeof r->device_detected) &&
        put_text(b, kPqHiddenSlot, row, app_id_text, app_id_len > 0 ? size_t(app_id_len) : 0);
    if (!ok) {
        b->arena_fill = arena_before;
        w->dropped.fetch_add(1, std::memory_order_relaxed);
        char message[NV_BACKEND_ERROR_MESSAGE_BYTES];
        std::snprintf(message, sizeof message,
                      "the batch's text arena cannot grow past %zu bytes for the %s record of flow_id=%s (1 record "
                      "lost)",
                      b->arena_size, nv_backend_log_type_str(r->type), flow_id);
        pq_record_row_loss(w, ENOMEM, message);
        return NV_BACKEND_EWRITE;
    }
    b->rows++;
    w->accepted.fetch_add(1, std::memory_order_relaxed);
    if (b->rows >= b->capacity) {
        std::lock_guard<std::mutex> lock(w->mutex);
        pq_hand_over_locked(w);
    }
    return 0;
}

void pq_hand_over_locked(nv_parquet_writer *w) {
    if (w->current == nullptr || w->current->rows == 0) {
        if (w->current == nullptr && w->free_count > 0) w->current = w->free_stack[--w->free_count];
        return;
    }
    w->queue[(w->queue_read + w->queue_count) % 3] = w->current;
    w->queue_count++;
    w->current = w->free_count > 0 ? w->free_stack[--w->free_count] : nullptr;
    w->work_cv.notify_all();
}
