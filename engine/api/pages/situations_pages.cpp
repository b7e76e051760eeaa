/* NVSQ requests and NVSR answers of the situations service. */
#include <cerrno>
#include <cstring>

#include "api/api_json.h"
#include "api/pages/page_bytes.h"
#include "api/pages/service_pages.h"

namespace {

/* One JSON object's text, as the stream relays it. */
bool json_object(const uint8_t *p, uint32_t n)
{
    cJSON *value = nullptr;
    bool ok = nv_api_json_decode(reinterpret_cast<const char *>(p), n, &value) == NV_API_JSON_OK && cJSON_IsObject(value);
    cJSON_Delete(value);
    return ok;
}

void request_head(uint8_t *out, uint8_t kind)
{
    memcpy(out, "NVSQ", 4);
    out[4] = 1;
    out[5] = kind;
}

} // namespace

int nv_api_situations_pull_encode(uint64_t after, uint8_t out[NV_API_SITUATIONS_REQUEST_BYTES])
{
    if (!out) return -EINVAL;
    memset(out, 0, NV_API_SITUATIONS_REQUEST_BYTES);
    request_head(out, 1);
    page_put64(out + 8, after);
    page_put32(out + 16, NV_API_SITUATIONS_MAX_ENTRIES);
    return 0;
}

int nv_api_situations_ack_encode(uint64_t epoch, const uint64_t *sequences, size_t n, uint8_t *out, size_t size)
{
    if (!sequences || !out || n < 1 || n > NV_API_SITUATIONS_MAX_ENTRIES || size < NV_API_SITUATIONS_REQUEST_BYTES + 8 * n)
        return -EINVAL;
    memset(out, 0, NV_API_SITUATIONS_REQUEST_BYTES);
    request_head(out, 2);
    page_put64(out + 8, epoch);
    page_put16(out + 16, uint16_t(n));
    for (size_t i = 0; i < n; ++i) page_put64(out + NV_API_SITUATIONS_REQUEST_BYTES + 8 * i, sequences[i]);
    return int(NV_API_SITUATIONS_REQUEST_BYTES + 8 * n);
}

int nv_api_situations_batch_check(int32_t status, const uint8_t *page, size_t length, nv_api_situations_batch *out)
{
    if (!page || !out) return -EINVAL;
    const int bad = -EBADMSG;
    if (status != 0 || length < NV_API_SITUATIONS_BATCH_HEADER || length > NV_API_SITUATIONS_BATCH_MAX) return bad;
    if (!page_magic(page, "NVSR") || page[4] != 1 || (page[5] != 0 && page[5] != 2)) return bad;
    if (!page_zero(page + 6, 2) || !page_zero(page + 44, 4)) return bad;
    nv_api_situations_batch b{};
    b.missing = page[5] == 2;
    b.epoch = page_u64(page + 8);
    b.dropped = page_u64(page + 16);
    b.queued = page_u32(page + 24);
    b.count = page_u32(page + 28);
    b.last_sequence = page_u64(page + 32);
    uint32_t more = page_u32(page + 40);
    if (more > 1) return bad;
    b.more = more == 1;
    if (b.missing) {
        if (length != NV_API_SITUATIONS_BATCH_HEADER || b.count != 0) return bad;
        *out = b;
        return 0;
    }
    if (b.epoch == 0 || b.count > NV_API_SITUATIONS_MAX_ENTRIES) return bad;
    b.entries = page + NV_API_SITUATIONS_BATCH_HEADER;
    b.entries_length = length - NV_API_SITUATIONS_BATCH_HEADER;
    size_t at = 0;
    uint64_t prev = 0;
    for (uint32_t i = 0; i < b.count; ++i) {
        if (b.entries_length - at < 12) return bad;
        uint64_t seq = page_u64(b.entries + at);
        uint32_t n = page_u32(b.entries + at + 8);
        if (seq == 0 || seq <= prev || n < 1 || n > NV_API_SITUATIONS_ENTRY_MAX || n > b.entries_length - at - 12)
            return bad;
        if (!json_object(b.entries + at + 12, n)) return bad;
        prev = seq;
        at += 12 + n;
    }
    if (at != b.entries_length || (b.count != 0 && b.last_sequence != prev)) return bad;
    *out = b;
    return 0;
}

int nv_api_situations_entry_next(const nv_api_situations_batch *batch, size_t *offset, nv_api_situation *entry)
{
    if (*offset >= batch->entries_length) return 0;
    const uint8_t *p = batch->entries + *offset;
    entry->sequence = page_u64(p);
    entry->json.length = page_u32(p + 8);
    entry->json.bytes = reinterpret_cast<const char *>(p + 12);
    *offset += 12 + entry->json.length;
    return 1;
}

int nv_api_situations_ack_check(int32_t status, const uint8_t *page, size_t length, nv_api_situations_ack *out)
{
    if (!page || !out) return -EINVAL;
    if (status != 0 || length != NV_API_SITUATIONS_ACK_ANSWER_BYTES || !page_magic(page, "NVSR") || page[4] != 1 ||
        (page[5] != 0 && page[5] != 2) || !page_zero(page + 6, 2) || !page_zero(page + 20, 4))
        return -EBADMSG;
    out->missing = page[5] == 2;
    out->acked = page_u32(page + 8);
    out->unknown = page_u32(page + 12);
    out->queued = page_u32(page + 16);
    return 0;
}
