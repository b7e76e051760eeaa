#include <benchmark/benchmark.h>

#include <string>

#include "frontend/vm.h"

namespace {

// Every compilation opens one interpreter and loads the preludes into it.
void BM_VmOpenWithPreludes(benchmark::State &state) {
    for (auto _ : state) {
        nrc_diag diag{};
        nrc_vm *vm = nrc_vm_open(&diag);
        if (!vm) state.SkipWithError("open failed");
        nrc_vm_close(vm);
        nrc_diag_clear(&diag);
    }
}
BENCHMARK(BM_VmOpenWithPreludes);

// Parse and run of a source with many block literals, each recorded by the hook.
void BM_ParseAndRunBlocks(benchmark::State &state) {
    std::string text = "def keep(&b) b end\n";
    for (int i = 0; i < state.range(0); ++i) text += "keep { |x| [x].map { |y| y + " + std::to_string(i) + " } }\n";
    nrc_diag diag{};
    nrc_vm *vm = nrc_vm_open(&diag);
    for (auto _ : state) {
        nrc_source *s = nrc_vm_parse(vm, "b.nrb", text.data(), text.size(), &diag);
        if (!s || !nrc_vm_run(vm, s, &diag)) state.SkipWithError("run failed");
    }
    nrc_vm_close(vm);
    nrc_diag_clear(&diag);
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_ParseAndRunBlocks)->Arg(100)->Arg(1000);

}  // namespace
