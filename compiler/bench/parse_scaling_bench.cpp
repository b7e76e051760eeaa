// Front-end cost as sources grow: parsing alone in the number of statements, and a
// whole policy (parse, run, collect) in the number of rules. The time bound is left
// off here so a loaded machine measures instead of stopping. Each doubling of the
// input should roughly double the time; the reported complexity fit shows it. The
// uncounted variants measure what the instruction budget costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/block_registry.h"
#include "frontend/decl_collect.h"
#include "frontend/policy_ir.h"
#include "frontend/vm.h"

namespace {

// Interpreter line numbers are 16-bit, so generated sources put several statements
// on a line.
constexpr int kPerLine = 4;

std::string statements_source(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "x" + std::to_string(i % 64) + (i % kPerLine == kPerLine - 1 ? " = 1\n" : " = 1; ");
    return text;
}

// One file holds at most 65,535 top-level blocks in this interpreter, so a large
// policy is written as several files of up to kRulesPerFile rules.
constexpr int kRulesPerFile = 25000;

std::vector<std::string> rules_sources(int count) {
    std::vector<std::string> files;
    for (int first = 0; first < count; first += kRulesPerFile) {
        std::string text = "norruby 1.4\n";
        if (first == 0) text += "policy_chain \"main\" do position 1; mode :first_match end\n";
        int last = std::min(count, first + kRulesPerFile);
        for (int i = first; i < last; ++i) {
            const std::string n = std::to_string(i);
            text += "policy \"rule" + n + "\" do chain :main, position: " + n + "; where { flow.app_id == " + n +
                    " }; action :shape, shaper: :slow, log: true end" + (i % kPerLine == kPerLine - 1 ? "\n" : "; ");
        }
        files.push_back(text);
    }
    return files;
}

void BM_ParseStatements(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    const std::string text = statements_source(count);
    nrc_diag diag{};
    for (auto _ : state) {
        state.PauseTiming();
        nrc_vm *vm = nrc_vm_open(&diag);
        state.ResumeTiming();
        nrc_source *s = vm ? nrc_vm_parse(vm, "s.nrb", text.data(), text.size(), &diag) : nullptr;
        state.PauseTiming();
        if (!s) state.SkipWithError(diag.message ? diag.message : "parse failed");
        nrc_vm_close(vm);
        if (!s) break;
        state.ResumeTiming();
    }
    state.SetComplexityN(count);
    state.SetItemsProcessed(state.iterations() * count);
    nrc_diag_clear(&diag);
}
BENCHMARK(BM_ParseStatements)
    ->Arg(12500)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// With `counted` false the interpreter's code-fetch hook is taken away after the VM
// opened: the difference is what counting instructions for the budget costs.
void compile_rules(benchmark::State &state, bool counted) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<std::string> files = rules_sources(count);
    const char *fields[] = {"app_id"};
    nrc_diag diag{};
    for (auto _ : state) {
        nrc_vm_limits limits = nrc_vm_default_limits();
        limits.max_milliseconds = 0;
        nrc_vm *vm = nrc_vm_open_bounded(&limits, &diag);
        if (vm && !counted) nrc_vm_state(vm)->code_fetch_hook = nullptr;
        nrc_blocks *blocks = vm ? nrc_blocks_open(vm, &diag) : nullptr;
        bool ok = blocks && nrc_record_install(nrc_vm_state(vm), fields, 1, &diag) &&
                  nrc_record_policy_install(nrc_vm_state(vm), 1, &diag);
        for (size_t f = 0; ok && f < files.size(); ++f) {
            const std::string name = "rules" + std::to_string(f) + ".nrb";
            nrc_source *s = nrc_vm_parse(vm, name.c_str(), files[f].data(), files[f].size(), &diag);
            ok = s && nrc_vm_run(vm, s, &diag) && nrc_blocks_add(blocks, s, &diag);
        }
        nrc_policy_ir ir{};
        ok = ok && nrc_record_policy_collect(nrc_vm_state(vm), &ir, &diag) &&
             ir.count == static_cast<uint64_t>(count) + 1;
        state.PauseTiming();
        if (!ok) state.SkipWithError(diag.message ? diag.message : "rules were lost");
        nrc_policy_ir_clear(&ir);
        nrc_blocks_close(blocks);
        nrc_vm_close(vm);
        if (!ok) break;
        state.ResumeTiming();
    }
    state.SetComplexityN(count);
    state.SetItemsProcessed(state.iterations() * count);
    nrc_diag_clear(&diag);
}

void BM_CompilePolicyRules(benchmark::State &state) { compile_rules(state, true); }
BENCHMARK(BM_CompilePolicyRules)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_CompilePolicyRulesUncounted(benchmark::State &state) { compile_rules(state, false); }
BENCHMARK(BM_CompilePolicyRulesUncounted)->Arg(10000)->Unit(benchmark::kMillisecond);

// A source that only computes, where the hook's share of the time is largest.
void run_loop(benchmark::State &state, bool counted) {
    const std::string text = "i = 0\nwhile i < 3_000_000\n  i += 1\nend\n";
    nrc_diag diag{};
    for (auto _ : state) {
        nrc_vm *vm = nrc_vm_open(&diag);
        if (vm && !counted) nrc_vm_state(vm)->code_fetch_hook = nullptr;
        nrc_source *s = vm ? nrc_vm_parse(vm, "loop.nrb", text.data(), text.size(), &diag) : nullptr;
        bool ok = s && nrc_vm_run(vm, s, &diag);
        state.PauseTiming();
        if (!ok) state.SkipWithError(diag.message ? diag.message : "loop failed");
        nrc_vm_close(vm);
        if (!ok) break;
        state.ResumeTiming();
    }
    nrc_diag_clear(&diag);
}

void BM_RunLoopCounted(benchmark::State &state) { run_loop(state, true); }
BENCHMARK(BM_RunLoopCounted)->Unit(benchmark::kMillisecond);

void BM_RunLoopUncounted(benchmark::State &state) { run_loop(state, false); }
BENCHMARK(BM_RunLoopUncounted)->Unit(benchmark::kMillisecond);

}  // namespace
