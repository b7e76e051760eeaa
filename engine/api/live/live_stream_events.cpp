/*
 * The five events of a live stream, each built once into the stream's 1 MiB buffer with the
 * allocation-free writers; a failed build leaves no trace and gives its sequence number back.
 */
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "api/api_envelope.h"
#include "api/api_json.h"
#include "api/live/live_render.h"
#include "api/live/live_query.h"
#include "api/live/live_stream.h"

namespace {

bool text(nv_api_live_writer *w, const char *literal, size_t length)
{
    if (w->capacity - w->length < length) return false;
    memcpy(w->bytes + w->length, literal, length);
    w->length += length;
    return true;
}

bool text(nv_api_live_writer *w, const char *literal) { return text(w, literal, strlen(literal)); }

bool decimal(nv_api_live_writer *w, uint64_t value, bool quoted)
{
    char digits[21];
    size_t n = nv_api_u64_format(value, digits);
    return (!quoted || text(w, "\"", 1)) && text(w, digits, n) && (!quoted || text(w, "\"", 1));
}

bool string(nv_api_live_writer *w, const char *value)
{
    return nv_api_live_json_string(w, value, strlen(value)) == 0;
}

bool boolean(nv_api_live_writer *w, bool value) { return text(w, value ? "true" : "false"); }

/* Starts an event of the kind: takes the next sequence number and writes the head. */
bool head(nv_api_live_stream *s, nv_api_live_writer *w)
{
    ++s->sequence;
    return text(w, "{\"stream_epoch\":\"") && text(w, s->epoch) && text(w, "\",\"sequence\":") &&
           decimal(w, s->sequence, true) && text(w, ",\"generation\":") && decimal(w, s->generation, true);
}

nv_api_live_writer writer_of(nv_api_live_stream *s)
{
    return nv_api_live_writer{s->event, NV_API_LIVE_EVENT_BYTES, 0};
}

bool settle(nv_api_live_stream *s, const nv_api_live_writer &w, bool built, int kind)
{
    if (!built) {
        --s->sequence;
        return false;
    }
    s->event_length = w.length;
    s->pending = true;
    s->pending_kind = kind;
    return true;
}

bool summary(nv_api_live_writer *w, const nv_api_live_summary &value, bool without_traffic)
{
    nv_api_live_summary shown = value;
    if (without_traffic) {
        shown.download_bytes = shown.upload_bytes = shown.download_packets = shown.upload_packets = 0;
        shown.new_connections = 0;
        shown.traffic = 0;
    }
    return nv_api_live_json_summary(w, &shown) == 0;
}

bool is_traffic_column(uint8_t column)
{
    return (column >= 1 && column <= 6) || column == 8;
}

} // namespace

const char *nv_api_live_stream_event_name(int kind)
{
    static const char *const names[] = {"reset", "snapshot_begin", "snapshot_chunk", "snapshot_end", "error"};
    return kind >= 0 && kind <= 4 ? names[kind] : "error";
}

void nv_api_live_stream_event_id(const nv_api_live_stream *s, char *out, size_t capacity)
{
    snprintf(out, capacity, "%s:%" PRIu64, s->epoch, s->sequence);
}

bool nv_api_live_stream_reset_event(nv_api_live_stream *s)
{
    const char *instance = nv_api_engine_instance();
    if (!instance) return false;
    nv_api_live_writer w = writer_of(s);
    bool built = head(s, &w) && text(&w, ",\"engine_instance\":") && string(&w, instance) &&
                 text(&w, ",\"session_id\":") && decimal(&w, s->session_id, true) &&
                 text(&w, ",\"gap\":true,\"reason\":\"") && text(&w, s->reason) && text(&w, "\"}");
    return settle(s, w, built, NV_API_LIVE_EVENT_RESET);
}

bool nv_api_live_stream_begin_event(nv_api_live_stream *s)
{
    const nv_api_live_sweep &sweep = s->sweep;
    bool failed_sweep = sweep.sweep_error != 0;
    const char *sweep_error = failed_sweep ? nv_api_live_sweep_error_name(sweep.sweep_error) : nullptr;
    nv_api_live_writer w = writer_of(s);
    bool built = head(s, &w) && text(&w, ",\"snapshot_id\":") && decimal(&w, sweep.snapshot_id, true) &&
                 text(&w, ",\"warmup\":") && boolean(&w, sweep.warm_up || s->degraded) && text(&w, ",\"gap\":") &&
                 boolean(&w, sweep.gap || s->degraded) && text(&w, ",\"interval_ms\":") &&
                 (failed_sweep ? text(&w, "null") : decimal(&w, sweep.interval_ms, true)) &&
                 text(&w, ",\"skipped_busy\":") &&
                 (failed_sweep ? text(&w, "null") : decimal(&w, sweep.skipped_busy, false)) &&
                 text(&w, ",\"dropped_ends\":") &&
                 (failed_sweep ? text(&w, "null") : decimal(&w, sweep.dropped_ends, true)) &&
                 text(&w, ",\"input_source\":") && string(&w, nv_input_source_name(s->input.source)) &&
                 text(&w, ",\"input_received\":") &&
                 (s->deltas_valid ? decimal(&w, s->received_delta, true) : text(&w, "null")) &&
                 text(&w, ",\"input_dropped\":") &&
                 (s->deltas_valid ? decimal(&w, s->dropped_delta, true) : text(&w, "null")) &&
                 text(&w, ",\"input_state\":") && string(&w, nv_input_health_name(s->input.state)) &&
                 text(&w, ",\"input_loss_ppm\":") && decimal(&w, s->input.loss_ppm, false) &&
                 text(&w, ",\"row_count\":") && decimal(&w, sweep.row_count, false) &&
                 (!sweep_error || (text(&w, ",\"sweep_error\":") && string(&w, sweep_error))) && text(&w, "}");
    return settle(s, w, built, NV_API_LIVE_EVENT_BEGIN);
}

bool nv_api_live_stream_chunk_event(nv_api_live_stream *s, const nv_api_live_chunk *chunk)
{
    nv_api_live_writer w = writer_of(s);
    bool built = head(s, &w) && text(&w, ",\"snapshot_id\":") && decimal(&w, s->sweep.snapshot_id, true) &&
                 text(&w, ",\"index\":") && decimal(&w, s->chunks_sent, false) && text(&w, ",\"rows\":[");
    nv_api_live_chunk walk = *chunk;
    nv_api_live_row row;
    uint32_t written = 0;
    while (built && nv_api_live_chunk_next(&walk, &row)) {
        if (s->degraded)
            for (uint32_t c = 0; c < row.cell_count; ++c)
                if (is_traffic_column(row.cells[c].column)) {
                    row.cells[c].kind = 0;
                    row.cells[c].count = 0;
                    row.cells[c].value = 0;
                }
        built = (written == 0 || text(&w, ",", 1)) && nv_api_live_json_row(&w, &row) == 0;
        ++written;
    }
    built = built && written == chunk->row_count && text(&w, "]}");
    return settle(s, w, built, NV_API_LIVE_EVENT_CHUNK);
}

bool nv_api_live_stream_end_event(nv_api_live_stream *s)
{
    const nv_api_live_sweep &sweep = s->sweep;
    bool failed_sweep = sweep.sweep_error != 0;
    nv_api_live_writer w = writer_of(s);
    bool built = head(s, &w) && text(&w, ",\"snapshot_id\":") && decimal(&w, sweep.snapshot_id, true) &&
                 text(&w, ",\"chunk_count\":") && decimal(&w, s->chunks_sent, false) && text(&w, ",\"row_count\":") &&
                 decimal(&w, sweep.row_count, false) && text(&w, ",\"total_matches\":") &&
                 (failed_sweep ? text(&w, "null") : decimal(&w, sweep.total_matches, false)) &&
                 text(&w, ",\"truncated\":") && boolean(&w, sweep.truncated) && text(&w, ",\"summary\":") &&
                 (failed_sweep ? text(&w, "null") : summary(&w, sweep.summary, s->degraded)) &&
                 text(&w, ",\"global_summary\":") &&
                 (failed_sweep ? text(&w, "null") : summary(&w, sweep.global_summary, s->degraded)) && text(&w, "}");
    return settle(s, w, built, NV_API_LIVE_EVENT_END);
}

bool nv_api_live_stream_error_event(nv_api_live_stream *s, const char *code, const char *message, const char *reason)
{
    nv_api_live_writer w = writer_of(s);
    bool built = head(s, &w) && text(&w, ",\"code\":") && string(&w, code) && text(&w, ",\"message\":") &&
                 string(&w, message) && (!reason || (text(&w, ",\"reason\":") && string(&w, reason))) &&
                 text(&w, "}");
    return settle(s, w, built, NV_API_LIVE_EVENT_ERROR);
}

void nv_api_live_stream_input_step(nv_api_live_stream *s)
{
    const nv_stats_input &now = s->input;
    const nv_stats_input &before = s->previous;
    s->deltas_valid = s->previous_valid && before.source == now.source && now.received_total >= before.received_total &&
                      now.dropped_total >= before.dropped_total;
    s->received_delta = s->deltas_valid ? now.received_total - before.received_total : 0;
    s->dropped_delta = s->deltas_valid ? now.dropped_total - before.dropped_total : 0;
    s->previous = now;
    s->previous_valid = true;
}
