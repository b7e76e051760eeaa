#include <benchmark/benchmark.h>

#include <string>

#include "frontend/text_helpers.h"

namespace {

// Mixed message text: ASCII, Latin-1 letters, CJK, an emoji, controls and one invalid byte.
std::string mixed_text(size_t bytes) {
    const std::string unit = "Host.Example \xC3\x89t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\t\"q\"\xFF";
    std::string out;
    while (out.size() < bytes) out += unit;
    out.resize(bytes);
    return out;
}

void BM_Quote(benchmark::State &state) {
    const std::string text = mixed_text(static_cast<size_t>(state.range(0)));
    nrc_ir arena{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(nrc_ir_quote_n(&arena, text.data(), text.size(), nullptr));
        nrc_ir_clear(&arena);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Quote)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_Lower(benchmark::State &state) {
    const std::string text = mixed_text(static_cast<size_t>(state.range(0)));
    nrc_ir arena{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(nrc_ir_lower_n(&arena, text.data(), text.size(), nullptr, nullptr));
        nrc_ir_clear(&arena);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Lower)->Arg(64)->Arg(4096)->Arg(1 << 20);

// Star-heavy patterns against a 255-byte name: each star's chunk retries at every
// later position, the costliest shape a selector can take.
void BM_GlobManyStars(benchmark::State &state) {
    const std::string name = std::string(254, 'a') + (state.range(1) ? "b" : "c");
    std::string pattern;
    for (int i = 0; i < state.range(0); ++i) pattern += "*a";
    pattern += "*b";
    for (auto _ : state) benchmark::DoNotOptimize(nrc_semantics_selector_matches(pattern.c_str(), name.c_str()));
    state.SetLabel(state.range(1) ? "match" : "no match");
}
BENCHMARK(BM_GlobManyStars)->ArgsProduct({{1, 8, 32, 100}, {1, 0}});

}  // namespace
