/* NVLR answers of the live service other than chunks: validate, attach, sweep, detach, list
 * flows and flow detail. */
#include <cerrno>
#include <cstring>

#include "api/live/live_answer_check.h"
#include "api/live/live_pages.h"
#include "api/pages/page_bytes.h"

namespace {

constexpr int kBad = -EBADMSG;

template <typename Record> int refuse(Record *out)
{
    memset(out, 0, sizeof *out);
    return kBad;
}

/* The payload length of a successful answer, or the status alone. */
template <typename Record>
int open_answer(const uint8_t *answer, size_t length, int32_t result, uint8_t operation, Record *out, bool *done)
{
    *done = true;
    if (!out) return -EINVAL;
    memset(out, 0, sizeof *out);
    uint8_t status = 0;
    if (live_answer_header(answer, length, result, operation, &status) != 0) return kBad;
    out->status = status;
    *done = status != 0;
    return 0;
}

bool summary(const uint8_t *p, nv_api_live_summary *s)
{
    s->download_bytes = page_u64(p);
    s->upload_bytes = page_u64(p + 8);
    s->download_packets = page_u64(p + 16);
    s->upload_packets = page_u64(p + 24);
    s->active_connections = page_u64(p + 32);
    s->new_connections = page_u64(p + 40);
    if (p[48] > 1 || !page_zero(p + 49, 7)) return false;
    s->traffic = p[48] == 1;
    return s->traffic || (page_zero(p, 32) && page_zero(p + 40, 8));
}

} // namespace

int live_answer_header(const uint8_t *answer, size_t length, int32_t result, uint8_t operation, uint8_t *status)
{
    if (!answer || length < NV_API_LIVE_ANSWER_HEADER) return kBad;
    if (!page_magic(answer, "NVLR") || page_u16(answer + 4) != 1 || answer[6] != operation) return kBad;
    if (answer[7] > NV_API_LIVE_STATUS_MAX || int32_t{answer[7]} != result) return kBad;
    if (page_u32(answer + 8) != length - NV_API_LIVE_ANSWER_HEADER || page_u32(answer + 12) != 0) return kBad;
    if (answer[7] != 0 && length != NV_API_LIVE_ANSWER_HEADER) return kBad;
    *status = answer[7];
    return 0;
}

int nv_api_live_decode_validate(const uint8_t *answer, size_t length, int32_t result, nv_api_live_validated *out)
{
    bool done;
    int rc = open_answer(answer, length, result, NV_API_LIVE_PAGE_VALIDATE, out, &done);
    if (done) return rc;
    if (length != 24) return refuse(out);
    out->session_id = page_u64(answer + 16);
    return 0;
}

int nv_api_live_decode_attach(const uint8_t *answer, size_t length, int32_t result, nv_api_live_attached *out)
{
    bool done;
    int rc = open_answer(answer, length, result, NV_API_LIVE_PAGE_ATTACH, out, &done);
    if (done) return rc;
    if (length != 48) return refuse(out);
    out->attachment.index = page_u32(answer + 16);
    out->attachment.token = page_u64(answer + 24);
    out->session_id = page_u64(answer + 32);
    out->first_sweep_due_ms = page_u64(answer + 40);
    if (out->attachment.index > 1 || page_u32(answer + 20) != 0 || out->attachment.token == 0 || out->session_id == 0)
        return refuse(out);
    return 0;
}

int nv_api_live_decode_sweep(const uint8_t *answer, size_t length, int32_t result, nv_api_live_sweep *out)
{
    bool done;
    int rc = open_answer(answer, length, result, NV_API_LIVE_PAGE_SWEEP, out, &done);
    if (done) return rc;
    if (length != NV_API_LIVE_SWEEP_ANSWER_BYTES) return refuse(out);
    const uint8_t *p = answer;
    nv_api_live_sweep &s = *out;
    s.snapshot_id = page_u64(p + 16);
    s.generation = page_u64(p + 24);
    s.stamp = page_u64(p + 32);
    s.next_due_ms = page_u64(p + 40);
    s.interval_ms = page_u64(p + 48);
    s.dropped_ends = page_u64(p + 56);
    s.skipped_busy = page_u32(p + 64);
    s.total_matches = page_u32(p + 68);
    s.row_count = page_u32(p + 72);
    uint8_t flags = p[76];
    s.warm_up = flags & 1;
    s.gap = flags & 2;
    s.truncated = flags & 4;
    s.sweep_error = p[77];
    s.cell_count = p[78];
    if (s.snapshot_id == 0 || s.generation == 0 || s.stamp == 0 || flags > 7 || s.sweep_error > 3) return refuse(out);

    if (s.sweep_error != 0) {
        /* A failed sweep carries its identity and nothing of a sample. */
        if (flags != 3 || !page_zero(p + 48, 28) || !page_zero(p + 78, NV_API_LIVE_SWEEP_ANSWER_BYTES - 78))
            return refuse(out);
        return 0;
    }
    if (s.row_count > NV_API_LIVE_SNAPSHOT_ROWS_MAX || s.row_count > s.total_matches) return refuse(out);
    if (s.cell_count < 1 || s.cell_count > NV_API_LIVE_COLUMN_MAX || p[79] != 0) return refuse(out);
    for (unsigned i = 0; i < s.cell_count; ++i) {
        uint8_t column = p[80 + i];
        if (column < 1 || column > NV_API_LIVE_COLUMN_MAX || memchr(s.cell_columns, column, i)) return refuse(out);
        s.cell_columns[i] = column;
    }
    if (!page_zero(p + 80 + s.cell_count, 32 - s.cell_count)) return refuse(out);
    if (!summary(p + 112, &s.summary) || !summary(p + 168, &s.global_summary)) return refuse(out);
    return 0;
}

int nv_api_live_decode_detach(const uint8_t *answer, size_t length, int32_t result, uint8_t *status)
{
    if (!status) return -EINVAL;
    *status = 0;
    uint8_t s = 0;
    if (live_answer_header(answer, length, result, NV_API_LIVE_PAGE_DETACH, &s) != 0 ||
        length != NV_API_LIVE_ANSWER_HEADER)
        return kBad;
    *status = s;
    return 0;
}

int nv_api_live_decode_list_flows(const uint8_t *answer, size_t length, int32_t result, nv_api_live_flow_page *out)
{
    bool done;
    int rc = open_answer(answer, length, result, NV_API_LIVE_PAGE_LIST_FLOWS, out, &done);
    if (done) return rc;
    if (length < 48) return refuse(out);
    const uint8_t *p = answer;
    nv_api_live_flow_page &f = *out;
    f.session_id = page_u64(p + 16);
    f.next_after_instance_id = page_u64(p + 24);
    f.total_matches = page_u32(p + 32);
    f.skipped_busy = page_u32(p + 36);
    f.item_count = page_u32(p + 40);
    uint8_t flags = p[44];
    f.more = flags & 1;
    f.gap = flags & 2;
    f.variant = p[45];
    f.items = p + 48;
    if (f.item_count > NV_API_LIVE_FLOW_PAGE_ITEMS_MAX || length != 48 + size_t{16} * f.item_count) return refuse(out);
    if (f.session_id == 0 || f.total_matches < f.item_count || flags > 3 || (f.variant != 1 && f.variant != 2) ||
        page_u16(p + 46) != 0)
        return refuse(out);
    uint64_t previous = 0;
    for (uint32_t i = 0; i < f.item_count; ++i) {
        const uint8_t *item = f.items + 16 * i;
        uint64_t instance = page_u64(item);
        if (instance <= previous || page_u32(item + 12) != 0) return refuse(out);
        previous = instance;
    }
    if (f.more ? f.item_count == 0 || f.next_after_instance_id != previous : f.next_after_instance_id != 0)
        return refuse(out);
    return 0;
}

int nv_api_live_decode_flow_detail(const uint8_t *answer, size_t length, int32_t result,
                                   nv_api_live_flow_detail *out)
{
    bool done;
    int rc = open_answer(answer, length, result, NV_API_LIVE_PAGE_FLOW_DETAIL, out, &done);
    if (done) return rc;
    if (length < 32) return refuse(out);
    out->tag = page_u64(answer + 16);
    out->json_length = page_u32(answer + 24);
    out->format = answer[28];
    out->json = reinterpret_cast<const char *>(answer + 32);
    if (out->tag == 0 || out->json_length > NV_API_LIVE_FLOW_JSON_MAX || out->json_length + size_t{32} != length ||
        out->format != 2 || !page_zero(answer + 29, 3) || memchr(out->json, 0, out->json_length))
        return refuse(out);
    return 0;
}

bool nv_api_live_flow_page_item(const nv_api_live_flow_page *page, uint32_t index, uint64_t *instance_id,
                                uint32_t *flow_id)
{
    if (!page || index >= page->item_count) return false;
    const uint8_t *item = page->items + size_t{16} * index;
    if (instance_id) *instance_id = page_u64(item);
    if (flow_id) *flow_id = page_u32(item + 8);
    return true;
}
