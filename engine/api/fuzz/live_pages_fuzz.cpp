/* The live service's answer checks over arbitrary bytes: the first byte picks the answer kind,
 * the rest is the answer, answered with the status its header claims so the payload checks are
 * reached. A check may accept or refuse, never read past the answer; whatever it accepts must
 * walk cleanly, and every accepted row must render as JSON. */
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "api/live/live_pages.h"
#include "api/live/live_render.h"

namespace {

void fail_unless(bool ok)
{
    if (!ok) abort();
}

void chunk(const uint8_t *p, size_t n, int32_t result, bool with_sweep)
{
    nv_api_live_sweep sweep{};
    sweep.snapshot_id = 1;
    sweep.row_count = 2;
    sweep.cell_count = 2;
    sweep.cell_columns[0] = 3;
    sweep.cell_columns[1] = 8;
    nv_api_live_chunk c;
    int rc = nv_api_live_decode_chunk(p, n, result, with_sweep ? &sweep : nullptr, &c);
    fail_unless(rc == 0 || rc == -EBADMSG);
    if (rc != 0 || c.status != 0) return;
    nv_api_live_row row;
    uint32_t rows = 0;
    static char json[64 + 6 * NV_API_LIVE_KEY_MAX + 96 * NV_API_LIVE_COLUMN_MAX];
    while (nv_api_live_chunk_next(&c, &row)) {
        fail_unless(row.key + row.key_length <= p + n && row.cell_count == c.cells_per_row);
        /* An accepted row renders within the size the chunk was budgeted by. */
        nv_api_live_writer w{json, 64 + 6 * size_t{row.key_length} + 96 * size_t{row.cell_count}, 0};
        fail_unless(nv_api_live_json_row(&w, &row) == 0);
        ++rows;
    }
    fail_unless(rows == c.row_count && c.next == c.end);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t *p = data + 1;
    size_t n = size - 1;
    int32_t result = n > 7 ? p[7] : 0;
    switch (data[0] % 8) {
    case 0: {
        nv_api_live_validated v;
        nv_api_live_decode_validate(p, n, result, &v);
        break;
    }
    case 1: {
        nv_api_live_attached a;
        if (nv_api_live_decode_attach(p, n, result, &a) == 0 && a.status == 0)
            fail_unless(a.attachment.index <= 1 && a.attachment.token != 0);
        break;
    }
    case 2: {
        nv_api_live_sweep s;
        if (nv_api_live_decode_sweep(p, n, result, &s) == 0 && s.status == 0)
            fail_unless(s.cell_count <= NV_API_LIVE_COLUMN_MAX && s.row_count <= NV_API_LIVE_SNAPSHOT_ROWS_MAX);
        break;
    }
    case 3: {
        uint8_t status;
        nv_api_live_decode_detach(p, n, result, &status);
        break;
    }
    case 4: chunk(p, n, result, false); break;
    case 5: chunk(p, n, result, true); break;
    case 6: {
        nv_api_live_flow_page f;
        if (nv_api_live_decode_list_flows(p, n, result, &f) == 0 && f.status == 0) {
            uint64_t id, previous = 0;
            uint32_t flow;
            for (uint32_t i = 0; nv_api_live_flow_page_item(&f, i, &id, &flow); ++i) {
                fail_unless(id > previous && f.items + 16 * (i + 1) <= p + n);
                previous = id;
            }
        }
        break;
    }
    default: {
        nv_api_live_flow_detail d;
        if (nv_api_live_decode_flow_detail(p, n, result, &d) == 0 && d.status == 0)
            fail_unless(reinterpret_cast<const uint8_t *>(d.json) + d.json_length == p + n);
        break;
    }
    }
    return 0;
}
