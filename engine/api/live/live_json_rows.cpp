/* Snapshot rows, summaries and the flow-detail head, written piece by piece into a fixed buffer;
 * a failure part-way puts the buffer's length back. */
#include <cerrno>
#include <cmath>
#include <cstring>

#include "api/api_json.h"
#include "api/live/live_render.h"

namespace {

/* Appends pieces; the first failure sticks and later appends do nothing. */
struct Out {
    nv_api_live_writer *w;
    size_t start;
    int rc = 0;

    explicit Out(nv_api_live_writer *writer) : w(writer), start(writer->length) {}

    void raw(const char *text, size_t n)
    {
        if (rc != 0) return;
        if (w->capacity - w->length < n) {
            rc = ENOSPC;
            return;
        }
        memcpy(w->bytes + w->length, text, n);
        w->length += n;
    }
    void raw(const char *text) { raw(text, strlen(text)); }
    void string(const void *text, size_t n)
    {
        if (rc == 0) rc = nv_api_live_json_string(w, text, n);
    }
    void decimal(uint64_t value)
    {
        char digits[21];
        size_t n = nv_api_u64_format(value, digits);
        raw("\"", 1);
        raw(digits, n);
        raw("\"", 1);
    }
    void fail(int code)
    {
        if (rc == 0) rc = code;
    }
    int finish()
    {
        if (rc != 0) w->length = start;
        return rc;
    }
};

bool writer_valid(const nv_api_live_writer *w)
{
    return w && (w->bytes || w->capacity == 0) && w->length <= w->capacity;
}

void cell(Out &out, const nv_api_live_cell &c)
{
    const char *name = nv_api_live_column_name(c.column);
    if (!name) return out.fail(EINVAL);
    bool counted = nv_api_live_column_is_count(c.column);
    out.raw("{\"column\":\"");
    out.raw(name);
    out.raw("\"");
    switch (c.kind) {
    case NV_API_LIVE_CELL_EMPTY: break;
    case NV_API_LIVE_CELL_COUNT:
        if (!counted) return out.fail(EINVAL);
        out.raw(",\"count\":");
        out.decimal(c.count);
        break;
    case NV_API_LIVE_CELL_VALUE: {
        char number[NV_API_LIVE_NUMBER_BYTES];
        if (counted || !nv_api_live_json_number(number, c.value)) return out.fail(EINVAL);
        out.raw(",\"value\":");
        out.raw(number);
        break;
    }
    default: return out.fail(EINVAL);
    }
    out.raw("}");
}

} // namespace

int nv_api_live_json_row(nv_api_live_writer *buffer, const nv_api_live_row *row)
{
    if (!writer_valid(buffer) || !row || row->cell_count > NV_API_LIVE_COLUMN_MAX || (!row->key && row->key_length != 0))
        return EINVAL;
    Out out(buffer);
    out.raw("{\"key\":");
    out.string(row->key, row->key_length);
    out.raw(",\"cells\":[");
    for (unsigned i = 0; i < row->cell_count && out.rc == 0; ++i) {
        if (i) out.raw(",");
        cell(out, row->cells[i]);
    }
    out.raw("]}");
    return out.finish();
}

int nv_api_live_json_summary(nv_api_live_writer *buffer, const nv_api_live_summary *summary)
{
    if (!writer_valid(buffer) || !summary) return EINVAL;
    Out out(buffer);
    if (summary->traffic) {
        out.raw("{\"download_bytes\":");
        out.decimal(summary->download_bytes);
        out.raw(",\"upload_bytes\":");
        out.decimal(summary->upload_bytes);
        out.raw(",\"download_packets\":");
        out.decimal(summary->download_packets);
        out.raw(",\"upload_packets\":");
        out.decimal(summary->upload_packets);
        out.raw(",\"active_connections\":");
        out.decimal(summary->active_connections);
        out.raw(",\"new_connections\":");
        out.decimal(summary->new_connections);
        out.raw("}");
    } else {
        out.raw("{\"active_connections\":");
        out.decimal(summary->active_connections);
        out.raw("}");
    }
    return out.finish();
}

int nv_api_live_json_detail_head(nv_api_live_writer *buffer, const char *request_id, const char *engine_instance,
                                 uint64_t session_id, uint64_t instance_id, uint64_t generation)
{
    if (!writer_valid(buffer) || !request_id || !engine_instance) return EINVAL;
    size_t request_length = strlen(request_id), instance_length = strlen(engine_instance);
    if (!nv_api_live_json_utf8(request_id, request_length) || !nv_api_live_json_utf8(engine_instance, instance_length))
        return EILSEQ;
    Out out(buffer);
    out.raw("{\"request_id\":");
    out.string(request_id, request_length);
    out.raw(",\"engine_instance\":");
    out.string(engine_instance, instance_length);
    out.raw(",\"data\":{\"session_id\":");
    out.decimal(session_id);
    out.raw(",\"instance_id\":");
    out.decimal(instance_id);
    out.raw(",\"generation\":");
    out.decimal(generation);
    out.raw(",\"clock_domain\":\"unix_ms\",\"flow_json\":\"");
    return out.finish();
}
