// A policy build at the vocabulary's scale: ~60k vendor apps, 1024 customer apps and 64
// chains. Reports the time and the heap the result holds afterwards.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/policy_ir.h"
#include "policy/policy.h"

namespace {

struct Scale {
    std::vector<std::string> texts;
    std::vector<nrc_policy_live_app> live;
    nrc_policy_ir ir{};

    const char *keep(std::string s) {
        texts.push_back(std::move(s));
        return texts.back().c_str();
    }

    Scale() {
        texts.reserve(300000);
        for (uint32_t i = 0; i < 60000; ++i) {
            // Distinct ids below 65536 and outside the customer range 4096..8191.
            uint32_t id = i < 4095 ? i + 1 : 8192 + (i - 4095);
            const char *name = keep("Vendor App " + std::to_string(i));
            const char *slug = keep("vendor-app-" + std::to_string(i));
            live.push_back({id, {name, strlen(name)}, {slug, strlen(slug)}, {"cat", 3}});
        }
        auto add = [&](int32_t kind, const char *name, uint32_t line) {
            auto *d = static_cast<nrc_policy_decl *>(nrc_ir_alloc(&ir.arena, 1, sizeof(nrc_policy_decl)));
            d->decl_kind = kind;
            d->name = name;
            d->pos = {"scale.nrb", line, 1};
            if (ir.last) ir.last->next = d;
            else ir.first = d;
            ir.last = d;
            ++ir.count;
            return d;
        };
        for (uint32_t i = 0; i < 1024; ++i) {
            nrc_policy_decl *d = add(NRC_POLICY_APP, keep("Customer " + std::to_string(i)), i + 1);
            d->app.id = 8191 - i;
            d->app.slug = keep("customer-" + std::to_string(i));
            d->app.category = "internal";
        }
        for (uint32_t i = 0; i < 64; ++i) {
            nrc_policy_decl *d = add(NRC_POLICY_CHAIN, keep("chain-" + std::to_string(i)), 2000 + i);
            d->chain.chain_position = 1000 - static_cast<int64_t>(i) * 7;
            d->chain.has_chain_position = true;
            d->chain.mode = i % 2 ? "match_all" : "first_match";
        }
    }
    ~Scale() { nrc_policy_ir_clear(&ir); }
};

void BM_PolicyBuildAtScale(benchmark::State &state) {
    Scale scale;
    nrc_policy_inputs in{};
    in.live_app_count = scale.live.size();
    in.live_apps = scale.live.data();
    in.ceilings = nrc_nvpc_default_limits();
    in.ceilings.max_chains = 64;
    size_t held = 0;
    bool ok = false;
    for (auto _ : state) {
        nrc_policy_result result{};
        nrc_diag diag{};
        size_t before = mallinfo2().uordblks;
        ok = nrc_policy_build(&scale.ir, &in, &result, &diag);
        held = mallinfo2().uordblks - before;
        benchmark::DoNotOptimize(result.model.apps);
        nrc_policy_result_clear(&result);
        nrc_diag_clear(&diag);
    }
    state.counters["result_heap_MiB"] = static_cast<double>(held) / (1 << 20);
    state.counters["built"] = ok ? 1 : 0;
}
BENCHMARK(BM_PolicyBuildAtScale)->Unit(benchmark::kMillisecond);

}  // namespace
