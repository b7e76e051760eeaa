/* Live service pages: requests byte for byte against hand-laid pages, and answers that pass whole
 * or not at all. Each refused answer starts from a valid page and breaks one rule. */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/live/live_pages.h"

namespace {

using bytes = std::vector<uint8_t>;

void put(bytes &b, size_t at, uint64_t v, int width)
{
    if (b.size() < at + width) b.resize(at + width);
    for (int i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

bytes answer(uint8_t operation, uint8_t status, size_t payload)
{
    bytes b(16 + payload, 0);
    memcpy(b.data(), "NVLR", 4);
    put(b, 4, 1, 2);
    b[6] = operation;
    b[7] = status;
    put(b, 8, payload, 4);
    return b;
}

void fix_length(bytes &b) { put(b, 8, b.size() - 16, 4); }

nv_api_live_query sample_query()
{
    nv_api_live_query q{};
    q.grouping = NV_API_LIVE_FIELD_APP;
    q.sort_column = NV_API_LIVE_COLUMN_TOTAL_BYTES;
    q.ascending = 1;
    q.column_count = 2;
    q.columns[0] = NV_API_LIVE_COLUMN_TOTAL_BYTES;
    q.columns[1] = NV_API_LIVE_COLUMN_THROUGHPUT;
    q.path_length = 1;
    q.path[0] = NV_API_LIVE_FIELD_HOSTNAME;
    q.filter_count = 1;
    q.filters[0] = {NV_API_LIVE_FIELD_DESTINATION_PORT, NV_API_LIVE_OP_EQ, 3, "443"};
    q.cadence_ms = 1000;
    q.max_rows = 600;
    return q;
}

/* The query block of sample_query, laid out by hand. */
const bytes kQueryBlock = {1, 3, 2, 2, 1, 1, 0, 0, 0xE8, 0x03, 0, 0, 0x58, 0x02, 0, 0,
                           3, 8, 3, 5, 1, 3, 0, '4', '4', '3'};

bytes encoded(const std::function<int(uint8_t *, size_t, size_t *)> &encode)
{
    bytes out(NV_API_LIVE_REQUEST_MAX, 0xAA);
    size_t length = 99;
    EXPECT_EQ(encode(out.data(), out.size(), &length), 0);
    out.resize(length);
    return out;
}

bytes header(uint8_t operation, uint8_t flag) { return {'N', 'V', 'L', 'Q', 1, 0, operation, flag}; }

bytes concat(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(LivePages, RequestsByteForByte)
{
    const nv_api_live_query q = sample_query();
    const nv_api_live_attachment att{1, 0x0102030405060708ull};

    EXPECT_EQ(encoded([&](uint8_t *b, size_t c, size_t *l) { return nv_api_live_encode_validate(&q, true, b, c, l); }),
              concat(header(1, 1), kQueryBlock));

    bytes attach = header(2, 1);
    attach.insert(attach.end(), {9, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1});
    EXPECT_EQ(encoded([&](uint8_t *b, size_t c, size_t *l) { return nv_api_live_encode_attach(9, &att, &q, b, c, l); }),
              concat(attach, kQueryBlock));
    bytes fresh = concat(header(2, 0), {9, 0, 0, 0, 0, 0, 0, 0});
    fresh.resize(32, 0);
    EXPECT_EQ(encoded([&](uint8_t *b, size_t c, size_t *l) { return nv_api_live_encode_attach(9, nullptr, &q, b, c, l); }),
              concat(fresh, kQueryBlock));

    const bytes stream = {1, 0, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(encoded([&](uint8_t *b, size_t c, size_t *l) { return nv_api_live_encode_sweep(&att, b, c, l); }),
              concat(header(3, 0), stream));
    EXPECT_EQ(encoded([&](uint8_t *b, size_t c, size_t *l) { return nv_api_live_encode_detach(&att, b, c, l); }),
              concat(header(5, 0), stream));

    const bytes chunk = {1, 0, 0, 0, 10, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0x21, 0, 0, 0, 0, 0, 0, 0,
                         0xA0, 0x0F, 0, 0, 0x00, 0xFF, 0x0F, 0};
    EXPECT_EQ(encoded([&](uint8_t *b, size_t c, size_t *l) {
                  return nv_api_live_encode_chunk(&att, 0x21, 10, 4000, 1048320, b, c, l);
              }),
              concat(header(4, 0), chunk));

    const bytes ids = {5, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(encoded([&](uint8_t *b, size_t c, size_t *l) {
                  return nv_api_live_encode_list_flows(&q, true, 5, 6, b, c, l);
              }),
              concat(concat(header(6, 1), ids), kQueryBlock));
    EXPECT_EQ(encoded([&](uint8_t *b, size_t c, size_t *l) { return nv_api_live_encode_flow_detail(5, 6, b, c, l); }),
              concat(header(7, 0), ids));
}

TEST(LivePages, LargestRequestFitsTheRequestBuffer)
{
    static const char value[NV_API_LIVE_VALUE_MAX] = {};
    nv_api_live_query q{};
    q.grouping = 1;
    q.column_count = 31;
    q.path_length = 12;
    q.filter_count = 32;
    for (unsigned i = 0; i < 32; ++i) q.filters[i] = {1, 1, uint16_t(i < 4 ? NV_API_LIVE_VALUE_MAX : 0), value};
    const nv_api_live_attachment att{0, 1};
    bytes out(NV_API_LIVE_REQUEST_MAX);
    size_t length = 0;
    EXPECT_EQ(nv_api_live_encode_attach(1, &att, &q, out.data(), out.size(), &length), 0);
    EXPECT_EQ(length, NV_API_LIVE_REQUEST_MAX);
    EXPECT_EQ(nv_api_live_encode_attach(1, &att, &q, out.data(), out.size() - 1, &length), -ENOSPC);
    EXPECT_EQ(length, 0u);
}

TEST(LivePages, RefusesRequestsItCannotBuild)
{
    nv_api_live_query q = sample_query();
    const nv_api_live_attachment att{0, 1};
    uint8_t out[NV_API_LIVE_REQUEST_MAX];
    size_t length = 7;
    EXPECT_EQ(nv_api_live_encode_chunk(&att, 1, 0, 4001, 1048320, out, sizeof out, &length), -EINVAL);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(nv_api_live_encode_chunk(&att, 1, 0, 4000, 32767, out, sizeof out, &length), -EINVAL);
    EXPECT_EQ(nv_api_live_encode_chunk(&att, 1, 0, 4000, 32768, out, sizeof out, &length), 0);
    EXPECT_EQ(nv_api_live_encode_chunk(&att, 1, 0, 4000, 33554433, out, sizeof out, &length), -EINVAL);
    EXPECT_EQ(nv_api_live_encode_chunk(&att, 0, 0, 4000, 32768, out, sizeof out, &length), -EINVAL);
    const nv_api_live_attachment bad_index{2, 1}, no_token{0, 0};
    EXPECT_EQ(nv_api_live_encode_sweep(&bad_index, out, sizeof out, &length), -EINVAL);
    EXPECT_EQ(nv_api_live_encode_detach(&no_token, out, sizeof out, &length), -EINVAL);
    EXPECT_EQ(nv_api_live_encode_attach(0, nullptr, &q, out, sizeof out, &length), -EINVAL);
    EXPECT_EQ(nv_api_live_encode_list_flows(&q, true, 5, 0, out, sizeof out, &length), -EINVAL);
    EXPECT_EQ(nv_api_live_encode_list_flows(&q, false, 5, 6, out, sizeof out, &length), -EINVAL);
    EXPECT_EQ(nv_api_live_encode_flow_detail(0, 6, out, sizeof out, &length), -EINVAL);
    EXPECT_EQ(nv_api_live_encode_validate(&q, false, out, 10, &length), -ENOSPC);
    q.filters[0].value = nullptr;
    EXPECT_EQ(nv_api_live_encode_validate(&q, false, out, sizeof out, &length), -EINVAL);
    q = sample_query();
    q.column_count = 32;
    EXPECT_EQ(nv_api_live_encode_validate(&q, false, out, sizeof out, &length), -EINVAL);
}

/* ---- answers ---- */

bytes sweep_answer()
{
    bytes b = answer(3, 0, 208);
    put(b, 16, 0x51, 8);  /* snapshot */
    put(b, 24, 4, 8);     /* generation */
    put(b, 32, 77, 8);    /* stamp */
    put(b, 40, 123456, 8);
    put(b, 48, 1000, 8);
    put(b, 56, 2, 8);
    put(b, 64, 1, 4);
    put(b, 68, 12, 4);    /* total */
    put(b, 72, 10, 4);    /* rows */
    b[76] = 4;            /* truncated */
    b[78] = 2;
    b[80] = NV_API_LIVE_COLUMN_TOTAL_BYTES;
    b[81] = NV_API_LIVE_COLUMN_THROUGHPUT;
    for (size_t s : {112u, 168u}) {
        for (int i = 0; i < 6; ++i) put(b, s + 8 * i, 100 + i, 8);
        b[s + 48] = 1;
    }
    return b;
}

nv_api_live_sweep decoded_sweep()
{
    bytes b = sweep_answer();
    nv_api_live_sweep s;
    EXPECT_EQ(nv_api_live_decode_sweep(b.data(), b.size(), 0, &s), 0);
    return s;
}

void append_row(bytes &b, const std::string &key, const std::vector<std::pair<uint8_t, std::pair<uint8_t, uint64_t>>> &cells)
{
    size_t at = b.size();
    put(b, at, key.size(), 2);
    b.insert(b.end(), key.begin(), key.end());
    for (const auto &c : cells) {
        b.push_back(c.first);
        b.push_back(c.second.first);
        put(b, b.size(), c.second.second, 8);
    }
}

uint64_t bits(double d)
{
    uint64_t v;
    memcpy(&v, &d, 8);
    return v;
}

/* Rows first..first+count-1 of the sweep above, two cells each. */
bytes chunk_answer(uint32_t first, uint32_t count, const std::string &key = "mail", uint8_t kind2 = 2,
                   uint64_t data2 = bits(2.5))
{
    bytes b = answer(4, 0, 32);
    put(b, 16, 0x51, 8);
    put(b, 24, first, 4);
    put(b, 28, count, 4);
    put(b, 32, 10, 4);
    b[40] = 2;
    uint32_t encoded = 0;
    for (uint32_t i = 0; i < count; ++i) {
        append_row(b, key, {{NV_API_LIVE_COLUMN_TOTAL_BYTES, {1, 1000 + i}}, {NV_API_LIVE_COLUMN_THROUGHPUT, {kind2, data2}}});
        encoded += 64 + 6 * uint32_t(key.size()) + 96 * 2;
    }
    put(b, 36, encoded, 4);
    fix_length(b);
    return b;
}

struct Broken {
    const char *what;
    std::function<void(bytes &)> damage;
};

TEST(LivePages, SweepAnswerDecodes)
{
    nv_api_live_sweep s = decoded_sweep();
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.snapshot_id, 0x51u);
    EXPECT_EQ(s.generation, 4u);
    EXPECT_EQ(s.next_due_ms, 123456u);
    EXPECT_EQ(s.total_matches, 12u);
    EXPECT_EQ(s.row_count, 10u);
    EXPECT_TRUE(s.truncated);
    EXPECT_FALSE(s.warm_up);
    EXPECT_EQ(s.cell_count, 2);
    EXPECT_EQ(s.cell_columns[1], NV_API_LIVE_COLUMN_THROUGHPUT);
    EXPECT_EQ(s.summary.new_connections, 105u);
    EXPECT_TRUE(s.global_summary.traffic);

    bytes failed = answer(3, 0, 208);
    put(failed, 16, 1, 8);
    put(failed, 24, 1, 8);
    put(failed, 32, 1, 8);
    put(failed, 40, 99, 8);
    failed[76] = 3;
    failed[77] = 2;
    ASSERT_EQ(nv_api_live_decode_sweep(failed.data(), failed.size(), 0, &s), 0);
    EXPECT_EQ(s.sweep_error, 2);
    EXPECT_TRUE(s.gap);

    const Broken broken[] = {
        {"rows above total", [](bytes &b) { put(b, 68, 9, 4); }},
        {"4 rows, total 3", [](bytes &b) { put(b, 72, 4, 4), put(b, 68, 3, 4); }},
        {"4001 rows", [](bytes &b) { put(b, 72, 4001, 4), put(b, 68, 5000, 4); }},
        {"no cells", [](bytes &b) { b[78] = 0, b[80] = b[81] = 0; }},
        {"32 cells", [](bytes &b) { b[78] = 32; }},
        {"columns 3, 3", [](bytes &b) { b[81] = 3; }},
        {"column 32", [](bytes &b) { b[81] = 32; }},
        {"byte after the columns", [](bytes &b) { b[82] = 5; }},
        {"flags 8", [](bytes &b) { b[76] = 8; }},
        {"reserved 79", [](bytes &b) { b[79] = 1; }},
        {"snapshot 0", [](bytes &b) { put(b, 16, 0, 8); }},
        {"stamp 0", [](bytes &b) { put(b, 32, 0, 8); }},
        {"sweep error 4", [](bytes &b) { b[77] = 4; }},
        {"sweep error with flags 1", [](bytes &b) {
             bytes f = answer(3, 0, 208);
             put(f, 16, 1, 8), put(f, 24, 1, 8), put(f, 32, 1, 8);
             f[76] = 1, f[77] = 1;
             b = f;
         }},
        {"sweep error with a sample", [](bytes &b) { b[77] = 1, b[76] = 3; }},
        {"no traffic, download bytes", [](bytes &b) { b[112 + 48] = 0, put(b, 112 + 8, 0, 8), put(b, 112 + 16, 0, 8),
                                                         put(b, 112 + 24, 0, 8), put(b, 112 + 40, 0, 8); }},
        {"traffic flag 2", [](bytes &b) { b[168 + 48] = 2; }},
        {"summary reserved", [](bytes &b) { b[168 + 55] = 1; }},
        {"207-byte payload", [](bytes &b) { b.pop_back(), fix_length(b); }},
    };
    for (const Broken &c : broken) {
        bytes b = sweep_answer();
        c.damage(b);
        s.status = 99;
        EXPECT_EQ(nv_api_live_decode_sweep(b.data(), b.size(), 0, &s), -EBADMSG) << c.what;
        EXPECT_EQ(s.status, 0) << c.what;
    }
    bytes quiet = sweep_answer();
    quiet[112 + 48] = 0;
    for (int i : {0, 1, 2, 3, 5}) put(quiet, 112 + 8 * i, 0, 8);
    EXPECT_EQ(nv_api_live_decode_sweep(quiet.data(), quiet.size(), 0, &s), 0) << "active connections without traffic";
    EXPECT_EQ(s.summary.active_connections, 104u);
    EXPECT_FALSE(s.summary.traffic);
}

TEST(LivePages, CommonHeaderChecks)
{
    nv_api_live_validated v;
    bytes ok = answer(1, 0, 8);
    put(ok, 16, 42, 8);
    ASSERT_EQ(nv_api_live_decode_validate(ok.data(), ok.size(), 0, &v), 0);
    EXPECT_EQ(v.session_id, 42u);

    bytes refused = answer(1, 2, 0);
    EXPECT_EQ(nv_api_live_decode_validate(refused.data(), refused.size(), 2, &v), 0);
    EXPECT_EQ(v.status, 2);
    EXPECT_EQ(nv_api_live_decode_validate(refused.data(), refused.size(), 0, &v), -EBADMSG) << "status and result disagree";
    bytes s17 = answer(1, 17, 0), s18 = answer(1, 18, 0);
    EXPECT_EQ(nv_api_live_decode_validate(s17.data(), s17.size(), 17, &v), 0);
    EXPECT_EQ(nv_api_live_decode_validate(s18.data(), s18.size(), 18, &v), -EBADMSG) << "status 18";

    const Broken broken[] = {
        {"magic", [](bytes &b) { b[3] = 'P'; }},
        {"version", [](bytes &b) { b[4] = 2; }},
        {"operation", [](bytes &b) { b[6] = 2; }},
        {"payload length", [](bytes &b) { put(b, 8, 7, 4); }},
        {"reserved word", [](bytes &b) { b[15] = 1; }},
        {"16-byte payload", [](bytes &b) { b.resize(32), fix_length(b); }},
        {"15 bytes", [](bytes &b) { b.resize(15); }},
        {"payload with a status", [](bytes &b) { b[7] = 2; }},
    };
    for (const Broken &c : broken) {
        bytes b = ok;
        c.damage(b);
        int32_t result = b.size() > 7 ? b[7] : 0;
        EXPECT_EQ(nv_api_live_decode_validate(b.data(), b.size(), result, &v), -EBADMSG) << c.what;
    }
    uint8_t status = 9;
    bytes detach = answer(5, 0, 0);
    EXPECT_EQ(nv_api_live_decode_detach(detach.data(), detach.size(), 0, &status), 0);
    EXPECT_EQ(status, 0);
    bytes lost = answer(5, 5, 0);
    EXPECT_EQ(nv_api_live_decode_detach(lost.data(), lost.size(), 5, &status), 0);
    EXPECT_EQ(status, 5);
    bytes filled = answer(5, 0, 8);
    EXPECT_EQ(nv_api_live_decode_detach(filled.data(), filled.size(), 0, &status), -EBADMSG);
}

TEST(LivePages, AttachAnswer)
{
    bytes ok = answer(2, 0, 32);
    put(ok, 16, 1, 4);
    put(ok, 24, 0xABCDEF, 8);
    put(ok, 32, 3, 8);
    put(ok, 40, 5000, 8);
    nv_api_live_attached a;
    ASSERT_EQ(nv_api_live_decode_attach(ok.data(), ok.size(), 0, &a), 0);
    EXPECT_EQ(a.attachment.index, 1u);
    EXPECT_EQ(a.attachment.token, 0xABCDEFu);
    EXPECT_EQ(a.session_id, 3u);
    EXPECT_EQ(a.first_sweep_due_ms, 5000u);
    const Broken broken[] = {
        {"index 2", [](bytes &b) { put(b, 16, 2, 4); }},
        {"reserved", [](bytes &b) { put(b, 20, 1, 4); }},
        {"token 0", [](bytes &b) { put(b, 24, 0, 8); }},
        {"session 0", [](bytes &b) { put(b, 32, 0, 8); }},
        {"long", [](bytes &b) { b.push_back(0), fix_length(b); }},
    };
    for (const Broken &c : broken) {
        bytes b = ok;
        c.damage(b);
        EXPECT_EQ(nv_api_live_decode_attach(b.data(), b.size(), 0, &a), -EBADMSG) << c.what;
    }
}

TEST(LivePages, ChunkRowsDecodeAndWalk)
{
    const nv_api_live_sweep sweep = decoded_sweep();
    bytes b = chunk_answer(0, 3, "caf\xC3\xA9");
    nv_api_live_chunk c;
    ASSERT_EQ(nv_api_live_decode_chunk(b.data(), b.size(), 0, &sweep, &c), 0);
    EXPECT_EQ(c.row_count, 3u);
    EXPECT_EQ(c.snapshot_rows, 10u);
    nv_api_live_row row;
    unsigned n = 0;
    while (nv_api_live_chunk_next(&c, &row)) {
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(row.key), row.key_length), "caf\xC3\xA9");
        ASSERT_EQ(row.cell_count, 2);
        EXPECT_EQ(row.cells[0].kind, NV_API_LIVE_CELL_COUNT);
        EXPECT_EQ(row.cells[0].count, 1000u + n);
        EXPECT_EQ(row.cells[1].value, 2.5);
        ++n;
    }
    EXPECT_EQ(n, 3u);

    bytes end = chunk_answer(10, 0);
    EXPECT_EQ(nv_api_live_decode_chunk(end.data(), end.size(), 0, &sweep, &c), 0) << "row 10 of 10, no rows";
    EXPECT_FALSE(nv_api_live_chunk_next(&c, &row));
    bytes empty_cell = chunk_answer(0, 1, "k", 0, 0);
    EXPECT_EQ(nv_api_live_decode_chunk(empty_cell.data(), empty_cell.size(), 0, &sweep, &c), 0);

    struct Case {
        const char *what;
        bytes page;
    } const cases[] = {
        {"row 5 with no rows", chunk_answer(5, 0)},
        {"past the snapshot", chunk_answer(9, 2)},
        {"count cell for throughput", chunk_answer(0, 1, "k", 1, 5)},
        {"NaN value", chunk_answer(0, 1, "k", 2, bits(std::nan("")))},
        {"infinite value", chunk_answer(0, 1, "k", 2, bits(INFINITY))},
        {"nonzero empty cell", chunk_answer(0, 1, "k", 0, 1)},
        {"kind 3", chunk_answer(0, 1, "k", 3, 0)},
        {"surrogate key", chunk_answer(0, 1, "\xED\xA0\x80")},
        {"overlong key", chunk_answer(0, 1, "\xC0\x80")},
        {"NUL in key", chunk_answer(0, 1, std::string("a\0b", 3))},
        {"key of 2890 bytes", chunk_answer(0, 1, std::string(2890, 'k'))},
    };
    for (const Case &k : cases)
        EXPECT_EQ(nv_api_live_decode_chunk(k.page.data(), k.page.size(), 0, &sweep, &c), -EBADMSG) << k.what;
    bytes longest = chunk_answer(0, 1, std::string(2889, 'k'));
    EXPECT_EQ(nv_api_live_decode_chunk(longest.data(), longest.size(), 0, &sweep, &c), 0);

    const Broken broken[] = {
        {"value cell on total_bytes", [](bytes &b) { b[48 + 2 + 4 + 1] = 2; }},
        {"column not the sweep's", [](bytes &b) { b[48 + 2 + 4] = NV_API_LIVE_COLUMN_UPLOAD_BYTES; }},
        {"encoded size", [](bytes &b) { put(b, 36, 1, 4); }},
        {"trailing byte", [](bytes &b) { b.push_back(0), fix_length(b); }},
        {"one row short", [](bytes &b) { put(b, 28, 3, 4); }},
        {"other snapshot", [](bytes &b) { put(b, 16, 0x52, 8); }},
        {"other snapshot size", [](bytes &b) { put(b, 32, 11, 4); }},
        {"cells per row", [](bytes &b) { b[40] = 3; }},
        {"reserved", [](bytes &b) { b[47] = 1; }},
        {"snapshot of 4001", [](bytes &b) { put(b, 32, 4001, 4); }},
    };
    for (const Broken &k : broken) {
        bytes p = chunk_answer(0, 2);
        k.damage(p);
        EXPECT_EQ(nv_api_live_decode_chunk(p.data(), p.size(), 0, &sweep, &c), -EBADMSG) << k.what;
    }
    bytes other = chunk_answer(0, 2);
    put(other, 16, 0x52, 8);
    EXPECT_EQ(nv_api_live_decode_chunk(other.data(), other.size(), 0, nullptr, &c), 0) << "nothing to compare with";
}

bytes flows_answer(std::vector<uint64_t> ids, bool more)
{
    bytes b = answer(6, 0, 32 + 16 * ids.size());
    put(b, 16, 7, 8);
    put(b, 24, more ? ids.back() : 0, 8);
    put(b, 32, 900, 4);
    put(b, 36, 2, 4);
    put(b, 40, ids.size(), 4);
    b[44] = more ? 1 : 0;
    b[45] = 1;
    for (size_t i = 0; i < ids.size(); ++i) {
        put(b, 48 + 16 * i, ids[i], 8);
        put(b, 56 + 16 * i, 100 + i, 4);
    }
    return b;
}

TEST(LivePages, FlowListAnswer)
{
    bytes ok = flows_answer({3, 5, 9}, true);
    nv_api_live_flow_page f;
    ASSERT_EQ(nv_api_live_decode_list_flows(ok.data(), ok.size(), 0, &f), 0);
    EXPECT_EQ(f.session_id, 7u);
    EXPECT_EQ(f.next_after_instance_id, 9u);
    EXPECT_TRUE(f.more);
    EXPECT_EQ(f.item_count, 3u);
    uint64_t id;
    uint32_t flow;
    ASSERT_TRUE(nv_api_live_flow_page_item(&f, 2, &id, &flow));
    EXPECT_EQ(id, 9u);
    EXPECT_EQ(flow, 102u);
    EXPECT_FALSE(nv_api_live_flow_page_item(&f, 3, &id, &flow));

    bytes none = flows_answer({}, false);
    EXPECT_EQ(nv_api_live_decode_list_flows(none.data(), none.size(), 0, &f), 0);

    struct Case {
        const char *what;
        bytes page;
    } const cases[] = {
        {"ids 5, 5", flows_answer({5, 5}, false)},
        {"id 0", flows_answer({0, 5}, false)},
        {"more with no items", [] { bytes b = flows_answer({}, false); b[44] = 1; return b; }()},
        {"next not the last id", [] { bytes b = flows_answer({3, 5}, true); put(b, 24, 3, 8); return b; }()},
        {"next without more", [] { bytes b = flows_answer({3, 5}, false); put(b, 24, 5, 8); return b; }()},
        {"total below N", [] { bytes b = flows_answer({3, 5}, false); put(b, 32, 1, 4); return b; }()},
        {"byte 45 is 3", [] { bytes b = flows_answer({3}, false); b[45] = 3; return b; }()},
        {"flags 4", [] { bytes b = flows_answer({3}, false); b[44] = 4; return b; }()},
        {"item reserved", [] { bytes b = flows_answer({3}, false); b[63] = 1; return b; }()},
        {"count disagrees", [] { bytes b = flows_answer({3}, false); put(b, 40, 2, 4); return b; }()},
        {"501 items", [] {
             std::vector<uint64_t> ids;
             for (uint64_t i = 1; i <= 501; ++i) ids.push_back(i);
             return flows_answer(ids, false);
         }()},
    };
    for (const Case &k : cases)
        EXPECT_EQ(nv_api_live_decode_list_flows(k.page.data(), k.page.size(), 0, &f), -EBADMSG) << k.what;
    std::vector<uint64_t> ids;
    for (uint64_t i = 1; i <= 500; ++i) ids.push_back(i);
    bytes largest = flows_answer(ids, true);
    EXPECT_EQ(largest.size(), NV_API_LIVE_FLOW_PAGE_ANSWER_MAX);
    EXPECT_EQ(nv_api_live_decode_list_flows(largest.data(), largest.size(), 0, &f), 0);
}

bytes detail_answer(uint32_t json_length, char fill = 'x')
{
    bytes b = answer(7, 0, 16 + size_t{json_length});
    put(b, 16, 1, 8);
    put(b, 24, json_length, 4);
    b[28] = 2;
    memset(b.data() + 32, fill, json_length);
    return b;
}

TEST(LivePages, FlowDetailAnswer)
{
    nv_api_live_flow_detail d;
    bytes largest = detail_answer(524287);
    ASSERT_EQ(nv_api_live_decode_flow_detail(largest.data(), largest.size(), 0, &d), 0);
    EXPECT_EQ(d.json_length, 524287u);
    EXPECT_EQ(d.json, reinterpret_cast<const char *>(largest.data() + 32));
    bytes too_large = detail_answer(524288);
    EXPECT_EQ(nv_api_live_decode_flow_detail(too_large.data(), too_large.size(), 0, &d), -EBADMSG) << "J = 524288";
    const Broken broken[] = {
        {"tag 0", [](bytes &b) { put(b, 16, 0, 8); }},
        {"format 1", [](bytes &b) { b[28] = 1; }},
        {"reserved", [](bytes &b) { b[31] = 1; }},
        {"NUL in the JSON", [](bytes &b) { b[40] = 0; }},
        {"J disagrees", [](bytes &b) { put(b, 24, 15, 4); }},
        {"no room for J", [](bytes &b) { b.resize(31), fix_length(b); }},
    };
    for (const Broken &k : broken) {
        bytes b = detail_answer(16);
        k.damage(b);
        EXPECT_EQ(nv_api_live_decode_flow_detail(b.data(), b.size(), 0, &d), -EBADMSG) << k.what;
    }
}

/* The pages the python fixtures build for the engine tests (the fuzz seeds) pass the decoders. */
TEST(LivePages, FixturePagesDecode)
{
    const std::filesystem::path dir = std::filesystem::path(NV_API_PAGE_FIXTURES).parent_path() / "live_pages";
    unsigned seen = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(file.size(), 8u);
        const uint8_t *p = file.data() + 1;
        size_t n = file.size() - 1;
        int32_t result = p[7];
        int rc = -1;
        switch (file[0]) {
        case 0: { nv_api_live_validated v; rc = nv_api_live_decode_validate(p, n, result, &v); break; }
        case 1: { nv_api_live_attached a; rc = nv_api_live_decode_attach(p, n, result, &a); break; }
        case 2: { nv_api_live_sweep w; rc = nv_api_live_decode_sweep(p, n, result, &w); break; }
        case 3: { uint8_t status; rc = nv_api_live_decode_detach(p, n, result, &status); break; }
        case 4:
        case 5: { nv_api_live_chunk c; rc = nv_api_live_decode_chunk(p, n, result, nullptr, &c); break; }
        case 6: { nv_api_live_flow_page f; rc = nv_api_live_decode_list_flows(p, n, result, &f); break; }
        default: { nv_api_live_flow_detail d; rc = nv_api_live_decode_flow_detail(p, n, result, &d); break; }
        }
        EXPECT_EQ(rc, 0) << entry.path();
        ++seen;
    }
    EXPECT_GE(seen, 7u);
}

/* A 4,000-row snapshot of 31 columns as the python fixtures of the engine tests cut it: the
 * sweep and every chunk pass, the chunks cover the snapshot in order, and each stays within the
 * budget the event stream asks for. */
TEST(LivePages, PythonSnapshotFixturesDecode)
{
    const std::filesystem::path out = std::filesystem::path(NV_API_TEST_DIR) / "live_snapshot_fixture";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const std::string script =
        "import sys; sys.path.insert(0, sys.argv[1]); import live_pages as lp\n"
        "cols = list(range(1, 32))\n"
        "sweep, chunks = lp.snapshot(9, 3, cols, lp.snapshot_rows(4000, cols, 'h\\u00e9\\n'))\n"
        "open(sys.argv[2] + '/sweep', 'wb').write(sweep)\n"
        "for i, c in enumerate(chunks): open(sys.argv[2] + '/chunk.%03d' % i, 'wb').write(c)\n";
    std::ofstream(out / "make.py") << script;
    const std::string command = "python3 " + (out / "make.py").string() + " " NV_API_SOURCE_DIR "/../../tests/dpi " +
                                out.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    auto read = [](const std::filesystem::path &path) {
        std::ifstream in(path, std::ios::binary);
        return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    bytes sweep_page = read(out / "sweep");
    nv_api_live_sweep sweep;
    ASSERT_EQ(nv_api_live_decode_sweep(sweep_page.data(), sweep_page.size(), 0, &sweep), 0);
    ASSERT_EQ(sweep.row_count, 4000u);
    ASSERT_EQ(sweep.cell_count, 31);
    uint32_t next_row = 0;
    auto chunk_file = [&](unsigned i) {
        char name[16];
        snprintf(name, sizeof name, "chunk.%03u", i);
        return out / name;
    };
    for (unsigned i = 0; std::filesystem::exists(chunk_file(i)); ++i) {
        bytes page = read(chunk_file(i));
        nv_api_live_chunk chunk;
        ASSERT_EQ(nv_api_live_decode_chunk(page.data(), page.size(), 0, &sweep, &chunk), 0) << i;
        EXPECT_EQ(chunk.first_row, next_row);
        EXPECT_LE(chunk.encoded_size, 1048320u);
        next_row += chunk.row_count;
    }
    EXPECT_EQ(next_row, 4000u);
    std::filesystem::remove_all(out);
}

} // namespace
