// The event-stream parser's throughput on 10,000 small events and on one 1 MiB event, fed in the
// stream reader's 64 KiB reads, against a bare memchr scan for line ends over the same bytes; and
// its steady-state allocations per event (counted by this binary's operator new).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "streams/sse_parser.h"

namespace {
std::atomic<std::size_t> allocations{0};
}  // namespace

void *operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr std::size_t kRead = 65536;

std::string smallEvents() {
    std::string s;
    for (int i = 0; i < 10000; ++i)
        s += "id: " + std::to_string(i % 1000) + "\nevent: tick\ndata: {\"n\":" + std::to_string(10000 + i) + "}\n\n";
    return s;
}

std::string oneLargeEvent() {
    std::string s;
    const std::string line = "data: " + std::string(1018, 'x') + "\n";
    while (s.size() + line.size() < 1048576) s += line;
    return s + "\n";
}

void parse(benchmark::State &state, const std::string &stream, std::size_t events) {
    kit::SSEParser parser;
    std::vector<kit::SSEParser::Record> records;
    records.reserve(16);
    std::size_t allocated = 0;
    bool warm = false;
    for (auto _ : state) {
        const std::size_t before = allocations.load();
        for (std::size_t at = 0; at < stream.size(); at += kRead) {
            records.clear();
            parser.feed(std::string_view(stream).substr(at, kRead), records);
            benchmark::DoNotOptimize(records.data());
        }
        if (warm) allocated += allocations.load() - before;
        warm = true;
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * stream.size()));
    state.counters["allocs_per_event"] =
        state.iterations() > 1 ? double(allocated) / double((state.iterations() - 1) * events) : 0;
}

void scan(benchmark::State &state, const std::string &stream) {
    for (auto _ : state) {
        std::size_t lines = 0;
        for (std::size_t at = 0; at < stream.size(); at += kRead) {
            const char *p = stream.data() + at;
            const char *end = p + std::min(kRead, stream.size() - at);
            while ((p = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p))))) {
                ++lines;
                ++p;
            }
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * stream.size()));
}

void BM_SSEParserSmallEvents(benchmark::State &state) { parse(state, smallEvents(), 10000); }
void BM_MemchrSmallEvents(benchmark::State &state) { scan(state, smallEvents()); }
void BM_SSEParserOneMiBEvent(benchmark::State &state) { parse(state, oneLargeEvent(), 1); }
void BM_MemchrOneMiBEvent(benchmark::State &state) { scan(state, oneLargeEvent()); }

}  // namespace

BENCHMARK(BM_SSEParserSmallEvents);
BENCHMARK(BM_MemchrSmallEvents);
BENCHMARK(BM_SSEParserOneMiBEvent);
BENCHMARK(BM_MemchrOneMiBEvent);
