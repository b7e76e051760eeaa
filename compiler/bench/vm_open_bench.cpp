#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "frontend/decl_collect.h"
#include "frontend/policy_ir.h"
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

// Open plus the declaration language and the policy forms, with a catalogue of a few
// hundred field paths: what every compilation pays before its first source.
void BM_VmOpenAndInstallDeclarations(benchmark::State &state) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("group" + std::to_string(i % 20) + ".field" + std::to_string(i));
    std::vector<const char *> ptrs;
    for (const std::string &n : names) ptrs.push_back(n.c_str());
    for (auto _ : state) {
        nrc_diag diag{};
        nrc_vm *vm = nrc_vm_open(&diag);
        if (!vm || !nrc_record_install(nrc_vm_state(vm), ptrs.data(), ptrs.size(), &diag) ||
            !nrc_record_policy_install(nrc_vm_state(vm), 1, &diag))
            state.SkipWithError("install failed");
        nrc_vm_close(vm);
        nrc_diag_clear(&diag);
    }
}
BENCHMARK(BM_VmOpenAndInstallDeclarations);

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
