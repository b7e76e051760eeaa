/* NVCQ requests and NVCP pages of the catalogue service. */
#include <cerrno>
#include <cstring>

#include "api/pages/page_bytes.h"
#include "api/pages/service_pages.h"

namespace {

constexpr uint32_t kMetadataBits = 0xFFu;
constexpr uint32_t kCountryBit = 1u << 1, kTagsBit = 1u << 5;

bool builder_char(uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
           c == '-';
}

/* 1..16 builder characters, then NULs only. */
bool builder_valid(const uint8_t *p)
{
    size_t n = 0;
    while (n < 16 && p[n] != 0) {
        if (!builder_char(p[n])) return false;
        ++n;
    }
    return n >= 1 && page_zero(p + n, 16 - n);
}

/* A cursor over one record's body that refuses to step past its end. */
struct reader {
    const uint8_t *p, *end;
    bool u32(uint32_t *v)
    {
        if (end - p < 4) return false;
        *v = page_u32(p);
        p += 4;
        return true;
    }
    bool text()
    {
        uint32_t n;
        if (!u32(&n) || uint64_t(end - p) < n || !page_utf8(p, n)) return false;
        p += n;
        return true;
    }
    /* a count of elements that each take at least per bytes */
    bool count(uint32_t *n, size_t per) { return u32(n) && *n <= size_t(end - p) / per; }
};

bool item_body_valid(const uint8_t *body, const uint8_t *end, uint16_t mask)
{
    reader r{body, end};
    uint32_t categories;
    if (!r.text() || !r.text() || !r.count(&categories, 12)) return false;
    for (uint32_t i = 0; i < categories; ++i)
        if (!r.text() || !r.text() || !r.text()) return false;
    for (uint32_t bit = 0; bit < 8; ++bit) {
        if (!(mask & (1u << bit))) continue;
        if ((1u << bit) == kCountryBit || (1u << bit) == kTagsBit) {
            uint32_t n;
            if (!r.count(&n, 4)) return false;
            for (uint32_t i = 0; i < n; ++i)
                if (!r.text()) return false;
        } else if (!r.text()) {
            return false;
        }
    }
    return r.p == end;
}

bool after(uint32_t id, uint8_t origin, uint32_t prev_id, uint8_t prev_origin)
{
    return id > prev_id || (id == prev_id && origin > prev_origin);
}

} // namespace

int nv_api_catalogue_request_encode(const nv_api_catalogue_request *req, uint8_t out[NV_API_CATALOGUE_REQUEST_BYTES])
{
    if (!req || !out || req->limit < 1 || req->limit > NV_API_CATALOGUE_LIMIT_MAX || req->after_origin > 1)
        return -EINVAL;
    memset(out, 0, NV_API_CATALOGUE_REQUEST_BYTES);
    memcpy(out, "NVCQ", 4);
    page_put16(out + 4, 1);
    out[6] = req->continuation ? 3 : 0;
    page_put64(out + 8, req->deadline_ns);
    if (req->continuation) {
        page_put32(out + 16, req->after_id);
        out[20] = req->after_origin;
        memcpy(out + 32, req->identity, NV_API_CATALOGUE_IDENTITY_BYTES);
    }
    page_put32(out + 24, req->limit);
    page_put32(out + 28, NV_API_CATALOGUE_BUDGET);
    return 0;
}

int nv_api_catalogue_page_check(const uint8_t *page, size_t length, const nv_api_catalogue_request *req,
                                nv_api_catalogue_page *out)
{
    return nv_api_catalogue_page_check_fault(page, length, req, out, nullptr);
}

int nv_api_catalogue_page_check_fault(const uint8_t *page, size_t length, const nv_api_catalogue_request *req,
                                      nv_api_catalogue_page *out, int *fault)
{
    if (!page || !req || !out) return -EINVAL;
    auto bad = [fault](int which) {
        if (fault) *fault = which;
        return -EBADMSG;
    };
    if (length < NV_API_CATALOGUE_HEADER_BYTES || length > NV_API_CATALOGUE_PAGE_MAX) return bad(NV_API_CATALOGUE_BAD_LENGTH);
    if (!page_magic(page, "NVCP") || page_u16(page + 4) != 4) return bad(NV_API_CATALOGUE_BAD_FORMAT);
    uint16_t flags = page_u16(page + 6);
    if (flags & ~1u) return bad(NV_API_CATALOGUE_BAD_FLAGS);
    nv_api_catalogue_page p{};
    p.more = flags & 1u;
    memcpy(p.identity, page + 8, NV_API_CATALOGUE_IDENTITY_BYTES);
    p.count = page_u32(page + 40);
    p.metadata_mask = page_u32(page + 44);
    p.last_id = page_u32(page + 48);
    p.last_origin = page[52];
    p.estimate_total = page_u32(page + 56);
    p.mapped_bytes = page_u64(page + 64);
    p.arena_bytes = page_u64(page + 72);
    p.build_year = page_u16(page + 80);
    p.build_month = page[82];
    p.build_day = page[83];
    if (!page_zero(page + 53, 3)) return bad(NV_API_CATALOGUE_BAD_RESERVED);
    if (page_u32(page + 60) != length - NV_API_CATALOGUE_HEADER_BYTES) return bad(NV_API_CATALOGUE_BAD_ITEMS_LENGTH);
    if (!page_zero(page + 100, 4)) return bad(NV_API_CATALOGUE_BAD_RESERVED);
    if (p.mapped_bytes == 0 || p.arena_bytes == 0) return bad(NV_API_CATALOGUE_NO_MEMORY_FIGURE);
    if (p.build_year == 0 || p.build_month < 1 || p.build_month > 12 || p.build_day < 1 || p.build_day > 31)
        return bad(NV_API_CATALOGUE_BAD_BUILD_DATE);
    if (!builder_valid(page + 84)) return bad(NV_API_CATALOGUE_BAD_BUILDER);
    if (p.metadata_mask & ~kMetadataBits) return bad(NV_API_CATALOGUE_BAD_MASK);
    if (p.count > req->limit) return bad(NV_API_CATALOGUE_TOO_MANY_ITEMS);
    if ((p.more && p.count == 0) || p.last_origin > 1 || (!p.more && (p.last_id != 0 || p.last_origin != 0)))
        return bad(NV_API_CATALOGUE_BAD_CONTINUATION);
    if (p.estimate_total > NV_API_CATALOGUE_BUDGET) return bad(NV_API_CATALOGUE_OVER_BUDGET);
    memcpy(p.builder, page + 84, 16);
    p.builder[16] = '\0';
    p.items = page + NV_API_CATALOGUE_HEADER_BYTES;
    p.items_length = length - NV_API_CATALOGUE_HEADER_BYTES;

    uint64_t estimates = 0;
    bool first = true;
    uint32_t prev_id = req->continuation ? req->after_id : 0;
    uint8_t prev_origin = req->continuation ? req->after_origin : 0;
    size_t at = 0;
    for (uint32_t i = 0; i < p.count; ++i) {
        if (p.items_length - at < 16) return bad(NV_API_CATALOGUE_ITEM_LEAVES);
        const uint8_t *rec = p.items + at;
        uint32_t len = page_u32(rec);
        if (len < 16 || len > p.items_length - at) return bad(NV_API_CATALOGUE_ITEM_LEAVES);
        uint32_t id = page_u32(rec + 4);
        uint8_t origin = rec[8], state = rec[9];
        uint16_t mask = page_u16(rec + 10);
        uint32_t estimate = page_u32(rec + 12);
        if (origin > 1 || state > 1) return bad(NV_API_CATALOGUE_ITEM_ORIGIN_STATE);
        if (mask & ~p.metadata_mask) return bad(NV_API_CATALOGUE_ITEM_MASK);
        if ((!first || req->continuation) && !after(id, origin, prev_id, prev_origin))
            return bad(NV_API_CATALOGUE_ITEM_ORDER);
        if (estimate == 0) return bad(NV_API_CATALOGUE_ITEM_NO_ESTIMATE);
        if (!item_body_valid(rec + 16, rec + len, mask)) return bad(NV_API_CATALOGUE_ITEM_MALFORMED);
        estimates += estimate;
        prev_id = id;
        prev_origin = origin;
        first = false;
        at += len;
    }
    if (at != p.items_length) return bad(NV_API_CATALOGUE_TRAILING);
    if (estimates != p.estimate_total) return bad(NV_API_CATALOGUE_ESTIMATE_SUM);
    if (p.more && (p.last_id != prev_id || p.last_origin != prev_origin)) return bad(NV_API_CATALOGUE_LAST_ITEM);
    *out = p;
    return 0;
}

int nv_api_catalogue_item_next(const nv_api_catalogue_page *page, size_t *offset, nv_api_catalogue_item *item)
{
    if (*offset >= page->items_length) return 0;
    const uint8_t *rec = page->items + *offset;
    uint32_t len = page_u32(rec);
    item->id = page_u32(rec + 4);
    item->origin = rec[8];
    item->state = rec[9];
    item->metadata_mask = page_u16(rec + 10);
    item->estimate = page_u32(rec + 12);
    const uint8_t *cursor = rec + 16;
    item->name = nv_api_page_text_next(&cursor);
    item->slug = nv_api_page_text_next(&cursor);
    item->category_count = nv_api_page_u32_next(&cursor);
    item->categories = cursor;
    for (uint32_t i = 0; i < item->category_count * 3; ++i) nv_api_page_text_next(&cursor);
    item->metadata = cursor;
    item->end = rec + len;
    *offset += len;
    return 1;
}

uint32_t nv_api_page_u32_next(const uint8_t **cursor)
{
    uint32_t v = page_u32(*cursor);
    *cursor += 4;
    return v;
}

nv_api_page_text nv_api_page_text_next(const uint8_t **cursor)
{
    uint32_t n = nv_api_page_u32_next(cursor);
    nv_api_page_text t{reinterpret_cast<const char *>(*cursor), n};
    *cursor += n;
    return t;
}
