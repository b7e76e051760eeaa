/* A full catalogue page (500 items, about 1 MiB) checked and rendered as the route does it, beside a plain copy of the
 * same bytes, so the render rate reads as a ratio to memory bandwidth. Run by hand. */
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/catalogue/catalogue_internal.h"
#include "api/pages/service_pages.h"

namespace {

using bytes = std::vector<uint8_t>;

void put(bytes &b, size_t at, uint64_t v, int width)
{
    if (b.size() < at + width) b.resize(at + width);
    for (int i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void text(bytes &b, const std::string &s)
{
    put(b, b.size(), s.size(), 4);
    b.insert(b.end(), s.begin(), s.end());
}

/* 500 items of this estimate fill the page's byte budget. */
constexpr uint32_t kEstimate = 2088;

/* Items with two categories, vendor, country, a long description and tags. */
bytes item(uint32_t id)
{
    bytes r(16, 0);
    put(r, 4, id, 4);
    put(r, 10, 0x27, 2);
    put(r, 12, kEstimate, 4);
    text(r, "Application number " + std::to_string(id));
    text(r, "application_" + std::to_string(id));
    put(r, r.size(), 2, 4);
    for (const char *c : {"streaming", "social"}) {
        text(r, c);
        text(r, std::string("Category \"") + c + "\"");
        text(r, "");
    }
    text(r, "Vendor Inc.");
    put(r, r.size(), 2, 4);
    text(r, "us");
    text(r, "de");
    text(r, std::string(1700, 'd'));
    put(r, r.size(), 3, 4);
    for (const char *t : {"video", "chat", "cdn"}) text(r, t);
    put(r, 0, r.size(), 4);
    return r;
}

bytes one_mib_page(uint32_t *count)
{
    bytes p(104, 0);
    memcpy(p.data(), "NVCP", 4);
    put(p, 4, 4, 2);
    uint32_t n = 0;
    for (; n < 500 && p.size() + 256 < NV_API_CATALOGUE_PAGE_MAX; ++n) {
        bytes r = item(n + 1);
        p.insert(p.end(), r.begin(), r.end());
    }
    put(p, 40, n, 4);
    put(p, 44, 0x27, 4);
    put(p, 56, kEstimate * n, 4);
    put(p, 60, p.size() - 104, 4);
    put(p, 64, 4096, 8);
    put(p, 72, 8192, 8);
    put(p, 80, 2026, 2);
    p[82] = 1;
    p[83] = 1;
    memcpy(p.data() + 84, "bench", 5);
    *count = n;
    return p;
}

void BM_CatalogueCheckAndRender(benchmark::State &state)
{
    uint32_t count = 0;
    bytes page = one_mib_page(&count);
    nv_api_catalogue_request request{};
    request.limit = 500;
    std::vector<char> area(1048576);
    size_t rendered = 0;
    for (auto _ : state) {
        nv_api_catalogue_page checked;
        if (nv_api_catalogue_page_check_fault(page.data(), page.size(), &request, &checked, nullptr) != 0 ||
            nv_api_catalogue_render_items(&checked, area.data(), area.size(), &rendered) != 0) {
            state.SkipWithError("the page was refused");
            break;
        }
        benchmark::DoNotOptimize(area.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rendered));
    state.counters["page_bytes"] = double(page.size());
    state.counters["items"] = count;
}
BENCHMARK(BM_CatalogueCheckAndRender);

void BM_PlainCopyOfTheSameBytes(benchmark::State &state)
{
    uint32_t count = 0;
    bytes page = one_mib_page(&count);
    std::vector<char> area(page.size());
    for (auto _ : state) {
        memcpy(area.data(), page.data(), page.size());
        benchmark::DoNotOptimize(area.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}
BENCHMARK(BM_PlainCopyOfTheSameBytes);

} // namespace
