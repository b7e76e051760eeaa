/* NVLQ request pages of the live service. */
#include <cerrno>
#include <cstring>

#include "api/live/live_pages.h"
#include "api/pages/page_bytes.h"

namespace {

constexpr size_t kHeader = 8;

bool query_valid(const nv_api_live_query *q)
{
    if (!q || q->column_count > NV_API_LIVE_COLUMN_MAX || q->path_length > NV_API_LIVE_PATH_MAX ||
        q->filter_count > NV_API_LIVE_FILTER_MAX)
        return false;
    for (unsigned i = 0; i < q->filter_count; ++i) {
        const nv_api_live_filter &f = q->filters[i];
        if (f.value_length > NV_API_LIVE_VALUE_MAX || (f.value_length != 0 && !f.value)) return false;
    }
    return true;
}

size_t query_size(const nv_api_live_query *q)
{
    size_t n = 16 + q->column_count + q->path_length;
    for (unsigned i = 0; i < q->filter_count; ++i) n += 4 + q->filters[i].value_length;
    return n;
}

void put_query(uint8_t *p, const nv_api_live_query *q)
{
    p[0] = q->grouping;
    p[1] = q->sort_column;
    p[2] = uint8_t((q->sort_by_key ? 1 : 0) | (q->ascending ? 2 : 0));
    p[3] = q->column_count;
    p[4] = q->path_length;
    p[5] = q->filter_count;
    page_put16(p + 6, 0);
    page_put32(p + 8, q->cadence_ms);
    page_put32(p + 12, q->max_rows);
    p += 16;
    memcpy(p, q->columns, q->column_count);
    p += q->column_count;
    memcpy(p, q->path, q->path_length);
    p += q->path_length;
    for (unsigned i = 0; i < q->filter_count; ++i) {
        const nv_api_live_filter &f = q->filters[i];
        p[0] = f.field;
        p[1] = f.operation;
        page_put16(p + 2, f.value_length);
        if (f.value_length != 0) memcpy(p + 4, f.value, f.value_length);
        p += 4 + f.value_length;
    }
}

bool attachment_valid(const nv_api_live_attachment *a) { return a && a->index <= 1 && a->token != 0; }

/* Checks room and the out-parameter, clears the page and writes the header; 0 or an error. */
int begin(uint8_t *buffer, size_t capacity, size_t *length, size_t size, uint8_t operation, uint8_t flag)
{
    if (capacity < size || !buffer) return -ENOSPC;
    memset(buffer, 0, size);
    memcpy(buffer, "NVLQ", 4);
    page_put16(buffer + 4, 1);
    buffer[6] = operation;
    buffer[7] = flag;
    *length = size;
    return 0;
}

int stream_request(const nv_api_live_attachment *attachment, uint8_t operation, uint8_t *buffer, size_t capacity,
                   size_t *length)
{
    if (!length) return -EINVAL;
    *length = 0;
    if (!attachment_valid(attachment)) return -EINVAL;
    int rc = begin(buffer, capacity, length, 24, operation, 0);
    if (rc != 0) return rc;
    page_put32(buffer + 8, attachment->index);
    page_put64(buffer + 16, attachment->token);
    return 0;
}

} // namespace

int nv_api_live_encode_validate(const nv_api_live_query *query, bool creating, uint8_t *buffer, size_t capacity,
                                size_t *length)
{
    if (!length) return -EINVAL;
    *length = 0;
    if (!query_valid(query)) return -EINVAL;
    int rc = begin(buffer, capacity, length, kHeader + query_size(query), NV_API_LIVE_PAGE_VALIDATE, creating ? 1 : 0);
    if (rc == 0) put_query(buffer + kHeader, query);
    return rc;
}

int nv_api_live_encode_attach(uint64_t generation, const nv_api_live_attachment *attachment,
                              const nv_api_live_query *query, uint8_t *buffer, size_t capacity, size_t *length)
{
    if (!length) return -EINVAL;
    *length = 0;
    if (generation == 0 || !query_valid(query) || (attachment && !attachment_valid(attachment))) return -EINVAL;
    int rc = begin(buffer, capacity, length, 32 + query_size(query), NV_API_LIVE_PAGE_ATTACH, attachment ? 1 : 0);
    if (rc != 0) return rc;
    page_put64(buffer + 8, generation);
    if (attachment) {
        page_put32(buffer + 16, attachment->index);
        page_put64(buffer + 24, attachment->token);
    }
    put_query(buffer + 32, query);
    return 0;
}

int nv_api_live_encode_sweep(const nv_api_live_attachment *attachment, uint8_t *buffer, size_t capacity,
                             size_t *length)
{
    return stream_request(attachment, NV_API_LIVE_PAGE_SWEEP, buffer, capacity, length);
}

int nv_api_live_encode_detach(const nv_api_live_attachment *attachment, uint8_t *buffer, size_t capacity,
                              size_t *length)
{
    return stream_request(attachment, NV_API_LIVE_PAGE_DETACH, buffer, capacity, length);
}

int nv_api_live_encode_chunk(const nv_api_live_attachment *attachment, uint64_t snapshot_id, uint32_t first_row,
                             uint32_t max_rows, uint32_t byte_budget, uint8_t *buffer, size_t capacity,
                             size_t *length)
{
    if (!length) return -EINVAL;
    *length = 0;
    if (!attachment_valid(attachment) || snapshot_id == 0 || max_rows < 1 || max_rows > NV_API_LIVE_SNAPSHOT_ROWS_MAX ||
        byte_budget < NV_API_LIVE_CHUNK_BUDGET_MIN || byte_budget > NV_API_LIVE_CHUNK_BUDGET_MAX)
        return -EINVAL;
    int rc = begin(buffer, capacity, length, 40, NV_API_LIVE_PAGE_CHUNK, 0);
    if (rc != 0) return rc;
    page_put32(buffer + 8, attachment->index);
    page_put32(buffer + 12, first_row);
    page_put64(buffer + 16, attachment->token);
    page_put64(buffer + 24, snapshot_id);
    page_put16(buffer + 32, uint16_t(max_rows));
    page_put32(buffer + 36, byte_budget);
    return 0;
}

int nv_api_live_encode_list_flows(const nv_api_live_query *query, bool continuing, uint64_t session_id,
                                  uint64_t after_instance_id, uint8_t *buffer, size_t capacity, size_t *length)
{
    if (!length) return -EINVAL;
    *length = 0;
    bool ids_given = session_id != 0 && after_instance_id != 0;
    bool ids_clear = session_id == 0 && after_instance_id == 0;
    if (!query_valid(query) || (continuing ? !ids_given : !ids_clear)) return -EINVAL;
    int rc = begin(buffer, capacity, length, 24 + query_size(query), NV_API_LIVE_PAGE_LIST_FLOWS, continuing ? 1 : 0);
    if (rc != 0) return rc;
    page_put64(buffer + 8, session_id);
    page_put64(buffer + 16, after_instance_id);
    put_query(buffer + 24, query);
    return 0;
}

int nv_api_live_encode_flow_detail(uint64_t session_id, uint64_t instance_id, uint8_t *buffer, size_t capacity,
                                   size_t *length)
{
    if (!length) return -EINVAL;
    *length = 0;
    if (session_id == 0 || instance_id == 0) return -EINVAL;
    int rc = begin(buffer, capacity, length, 24, NV_API_LIVE_PAGE_FLOW_DETAIL, 0);
    if (rc != 0) return rc;
    page_put64(buffer + 8, session_id);
    page_put64(buffer + 16, instance_id);
    return 0;
}
