/* The live stream's per-row costs: checking a chunk answer (MB/s of page), walking its rows, and
 * writing rows as JSON (ns per row), for 4,000-row snapshots of 31 columns. Run by hand. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "api/live/live_pages.h"
#include "api/live/live_render.h"

namespace {

constexpr uint32_t kRows = 4000;

void put(std::vector<uint8_t> &b, size_t at, uint64_t v, int width)
{
    if (b.size() < at + width) b.resize(at + width);
    for (int i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

struct Snapshot {
    nv_api_live_sweep sweep{};
    std::vector<uint8_t> page;

    explicit Snapshot(unsigned cells)
    {
        sweep.snapshot_id = 1;
        sweep.row_count = kRows;
        sweep.cell_count = uint8_t(cells);
        for (unsigned c = 0; c < cells; ++c) sweep.cell_columns[c] = uint8_t(c + 1);
        page.assign(48, 0);
        memcpy(page.data(), "NVLR", 4);
        put(page, 4, 1, 2);
        page[6] = NV_API_LIVE_PAGE_CHUNK;
        put(page, 16, 1, 8);
        put(page, 28, kRows, 4);
        put(page, 32, kRows, 4);
        page[40] = uint8_t(cells);
        uint64_t encoded = 0;
        for (uint32_t r = 0; r < kRows; ++r) {
            char key[32];
            int n = snprintf(key, sizeof key, "host-%05u.example", r);
            size_t at = page.size();
            put(page, at, n, 2);
            page.insert(page.end(), key, key + n);
            for (unsigned c = 1; c <= cells; ++c) {
                page.push_back(uint8_t(c));
                if (nv_api_live_column_is_count(c)) {
                    page.push_back(NV_API_LIVE_CELL_COUNT);
                    put(page, page.size(), uint64_t(r) * 7919 + c, 8);
                } else {
                    page.push_back(NV_API_LIVE_CELL_VALUE);
                    double v = (r + 1) / double(c + 3);
                    uint64_t bits;
                    memcpy(&bits, &v, 8);
                    put(page, page.size(), bits, 8);
                }
            }
            encoded += 64 + 6 * uint64_t(n) + 96 * cells;
        }
        put(page, 36, encoded, 4);
        put(page, 8, page.size() - 16, 4);
    }
};

void BM_ChunkDecode(benchmark::State &state)
{
    Snapshot s(unsigned(state.range(0)));
    nv_api_live_chunk chunk;
    for (auto _ : state) {
        if (nv_api_live_decode_chunk(s.page.data(), s.page.size(), 0, &s.sweep, &chunk) != 0) state.SkipWithError("refused");
        benchmark::DoNotOptimize(chunk);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.page.size()));
}

void BM_ChunkDecodeAndWalk(benchmark::State &state)
{
    Snapshot s(unsigned(state.range(0)));
    nv_api_live_chunk chunk;
    nv_api_live_row row;
    for (auto _ : state) {
        nv_api_live_decode_chunk(s.page.data(), s.page.size(), 0, &s.sweep, &chunk);
        while (nv_api_live_chunk_next(&chunk, &row)) benchmark::DoNotOptimize(row);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.page.size()));
}

/* One row per iteration into a 1 MiB event buffer, as the stream writes them. */
void BM_RowWriter(benchmark::State &state)
{
    Snapshot s(unsigned(state.range(0)));
    nv_api_live_chunk chunk;
    nv_api_live_decode_chunk(s.page.data(), s.page.size(), 0, &s.sweep, &chunk);
    std::vector<nv_api_live_row> rows(kRows);
    for (auto &row : rows) nv_api_live_chunk_next(&chunk, &row);
    std::vector<char> event(1 << 20);
    nv_api_live_writer w{event.data(), event.size(), 0};
    size_t i = 0, written = 0;
    for (auto _ : state) {
        if (w.capacity - w.length < 4096) written += w.length, w.length = 0;
        if (nv_api_live_json_row(&w, &rows[i]) != 0) state.SkipWithError("row refused");
        i = (i + 1) % kRows;
    }
    written += w.length;
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(written));
}

} // namespace

BENCHMARK(BM_ChunkDecode)->Arg(3)->Arg(31);
BENCHMARK(BM_ChunkDecodeAndWalk)->Arg(3)->Arg(31);
BENCHMARK(BM_RowWriter)->Arg(3)->Arg(31);
BENCHMARK_MAIN();
