#include <benchmark/benchmark.h>

#include <malloc.h>
#include <string>

#include "frontend/block_registry.h"
#include "frontend/decl_collect.h"
#include "frontend/ir_arena.h"
#include "frontend/policy_ir.h"
#include "frontend/vm.h"

namespace {

// `count` rules written as an author writes them, each with a kept condition, an
// action with options, a note and a weekly schedule, in one chain.
std::string rules_source(int count) {
    std::string text = "norruby 1.4\npolicy_chain \"main\" do\n  position 1\n  mode :first_match\nend\n";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        text += "policy \"rule" + n + "\" do\n  chain :main, position: " + n + "\n  where { flow.app_id == " + n +
                " }\n  action :shape, shaper: :slow, log: true\n  note \"rule " + n +
                "\"\n  schedule days: [\"mon\", \"fri\"], start: \"09:00\", end: \"17:00\"\nend\n";
    }
    return text;
}

double heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

// Collecting the policy IR of state.range(0) rules that already ran in one
// interpreter (set up once, untimed), then releasing it. Every iteration collects the
// same records again; the heap growth of one collection is the IR's peak, since
// nothing it builds is released before the IR is cleared.
void BM_CollectPolicyRules(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    const std::string text = rules_source(count);
    const char *fields[] = {"app_id"};
    nrc_diag diag{};
    nrc_vm *vm = nrc_vm_open(&diag);
    nrc_blocks *blocks = vm ? nrc_blocks_open(vm, &diag) : nullptr;
    bool ok = blocks && nrc_record_install(nrc_vm_state(vm), fields, 1, &diag) &&
              nrc_record_policy_install(nrc_vm_state(vm), 1, &diag);
    nrc_source *s = ok ? nrc_vm_parse(vm, "rules.nrb", text.data(), text.size(), &diag) : nullptr;
    ok = s && nrc_vm_run(vm, s, &diag) && nrc_blocks_add(blocks, s, &diag);
    if (!ok) state.SkipWithError(diag.message ? diag.message : "setup failed");

    double growth = 0;
    for (auto _ : state) {
        if (!ok) break;
        nrc_policy_ir ir{};
        double before = heap_in_use();
        ok = nrc_record_policy_collect(nrc_vm_state(vm), &ir, &diag) && ir.count == static_cast<uint64_t>(count) + 1;
        state.PauseTiming();
        growth += heap_in_use() - before;
        state.ResumeTiming();
        nrc_policy_ir_clear(&ir);
        if (!ok) state.SkipWithError(diag.message ? diag.message : "declarations were lost");
    }
    state.counters["heap_growth"] =
        benchmark::Counter(growth, benchmark::Counter::kAvgIterations, benchmark::Counter::kIs1024);
    state.SetItemsProcessed(state.iterations() * count);
    nrc_blocks_close(blocks);
    nrc_vm_close(vm);
    nrc_diag_clear(&diag);
}
BENCHMARK(BM_CollectPolicyRules)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
