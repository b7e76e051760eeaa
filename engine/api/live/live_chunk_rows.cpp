/* NVLR chunk answers: the rows of a snapshot, each checked cell by cell. The decoder and the row
 * iterator share one row walk, so a row the iterator yields is a row the decoder accepted. */
#include <cerrno>
#include <cmath>
#include <cstring>

#include "api/live/live_answer_check.h"
#include "api/live/live_pages.h"
#include "api/pages/page_bytes.h"

namespace {

/* Reads the row at p (before end) into row; the next row's start, or null when the row is bad.
 * columns, when given, are the sweep's column ids the cells must follow. */
const uint8_t *walk_row(const uint8_t *p, const uint8_t *end, unsigned cells, const uint8_t *columns,
                        nv_api_live_row *row)
{
    if (end - p < 2) return nullptr;
    size_t key_length = page_u16(p);
    if (key_length > NV_API_LIVE_KEY_MAX) return nullptr;
    if (size_t(end - p) < 2 + key_length + size_t{10} * cells) return nullptr;
    const uint8_t *key = p + 2;
    if (!page_utf8(key, key_length)) return nullptr;
    row->key = key;
    row->key_length = uint16_t(key_length);
    row->cell_count = uint8_t(cells);
    const uint8_t *c = key + key_length;
    for (unsigned i = 0; i < cells; ++i, c += 10) {
        nv_api_live_cell &cell = row->cells[i];
        cell.column = c[0];
        cell.kind = c[1];
        cell.count = 0;
        cell.value = 0;
        if (cell.column < 1 || cell.column > NV_API_LIVE_COLUMN_MAX) return nullptr;
        if (columns && columns[i] != cell.column) return nullptr;
        bool counted = nv_api_live_column_is_count(cell.column);
        switch (cell.kind) {
        case NV_API_LIVE_CELL_EMPTY:
            if (!page_zero(c + 2, 8)) return nullptr;
            break;
        case NV_API_LIVE_CELL_COUNT:
            if (!counted) return nullptr;
            cell.count = page_u64(c + 2);
            break;
        case NV_API_LIVE_CELL_VALUE: {
            if (counted) return nullptr;
            uint64_t bits = page_u64(c + 2);
            memcpy(&cell.value, &bits, sizeof bits);
            if (!std::isfinite(cell.value)) return nullptr;
            break;
        }
        default: return nullptr;
        }
    }
    return c;
}

int refuse(nv_api_live_chunk *out)
{
    memset(out, 0, sizeof *out);
    return -EBADMSG;
}

} // namespace

int nv_api_live_decode_chunk(const uint8_t *answer, size_t length, int32_t result, const nv_api_live_sweep *sweep,
                             nv_api_live_chunk *out)
{
    if (!out) return -EINVAL;
    memset(out, 0, sizeof *out);
    uint8_t status = 0;
    if (live_answer_header(answer, length, result, NV_API_LIVE_PAGE_CHUNK, &status) != 0) return -EBADMSG;
    out->status = status;
    if (status != 0) return 0;
    if (length < NV_API_LIVE_CHUNK_HEADER) return refuse(out);
    const uint8_t *p = answer;
    nv_api_live_chunk &c = *out;
    c.snapshot_id = page_u64(p + 16);
    c.first_row = page_u32(p + 24);
    c.row_count = page_u32(p + 28);
    c.snapshot_rows = page_u32(p + 32);
    c.encoded_size = page_u32(p + 36);
    c.cells_per_row = p[40];
    c.rows = p + NV_API_LIVE_CHUNK_HEADER;
    c.end = p + length;
    c.next = c.rows;
    if (!page_zero(p + 41, 7) || c.snapshot_rows > NV_API_LIVE_SNAPSHOT_ROWS_MAX ||
        c.cells_per_row > NV_API_LIVE_COLUMN_MAX)
        return refuse(out);
    if (c.first_row > c.snapshot_rows || c.row_count > c.snapshot_rows - c.first_row) return refuse(out);
    if (c.first_row < c.snapshot_rows && c.row_count == 0) return refuse(out);
    if (c.snapshot_rows > 0 && c.cells_per_row == 0) return refuse(out);
    const uint8_t *columns = nullptr;
    if (sweep) {
        if (c.snapshot_id != sweep->snapshot_id || c.snapshot_rows != sweep->row_count) return refuse(out);
        if (c.snapshot_rows > 0 && c.cells_per_row != sweep->cell_count) return refuse(out);
        columns = sweep->cell_columns;
    }

    uint64_t encoded = 0;
    const uint8_t *at = c.rows;
    nv_api_live_row row;
    for (uint32_t i = 0; i < c.row_count; ++i) {
        at = walk_row(at, c.end, c.cells_per_row, columns, &row);
        if (!at) return refuse(out);
        encoded += 64 + 6 * uint64_t{row.key_length} + 96 * uint64_t{c.cells_per_row};
    }
    if (at != c.end || encoded != c.encoded_size) return refuse(out);
    return 0;
}

bool nv_api_live_chunk_next(nv_api_live_chunk *chunk, nv_api_live_row *row)
{
    if (!chunk || !row || !chunk->next || chunk->next >= chunk->end) return false;
    const uint8_t *next = walk_row(chunk->next, chunk->end, chunk->cells_per_row, nullptr, row);
    chunk->next = next ? next : chunk->end;
    return next != nullptr;
}
