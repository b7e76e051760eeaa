// Lowering deferred blocks that already ran and were collected (set up once, untimed):
// µs per block for wheres and sequences, and the two shapes whose size comes from
// run-time values, a captured array and a domain? splat.
#include <benchmark/benchmark.h>

#include <string>

#include "frontend/block_registry.h"
#include "frontend/decl_collect.h"
#include "frontend/ir_arena.h"
#include "frontend/lower.h"
#include "frontend/policy_ir.h"
#include "frontend/vm.h"

namespace {

std::string wheres(int n) {
    std::string text = "norruby 1.4\n";
    for (int i = 0; i < n; ++i)
        text += "flow_effect \"e" + std::to_string(i) + "\" do\n  where { flow.dst_port == " + std::to_string(i) +
                " && (flow.host.end_with?(\".lan\") || flow.dst_port.in?([80, 443])) }\nend\n";
    return text;
}

std::string sequences(int n) {
    std::string text = "norruby 1.4\n";
    for (int i = 0; i < n; ++i)
        text += "flow_sig \"s" + std::to_string(i) +
                "\" do\n  sequence do\n    client_packet { payload_len 5..90; bytes_at 0, \"16\" }\n"
                "    server_packet { byte_in 0, [1, 2, 3] }\n    confirm_with \"tls\"\n  end\nend\n";
    return text;
}

std::string captured_array(int n) {
    return "norruby 1.4\nbig = (1.." + std::to_string(n) +
           ").to_a\nflow_effect \"e\" do\n  where { flow.dst_port.in?(big) }\nend\n";
}

std::string domain_splat(int n) {
    return "norruby 1.4\nnames = (1.." + std::to_string(n) +
           ").map { |i| \"h#{i}.test\" }\nflow_effect \"e\" do\n  where { flow.host.domain?(*names) }\nend\n";
}

void lower_source(benchmark::State &state, const std::string &text, int64_t blocks_per_run) {
    const char *fields[] = {"dst_port", "host"};
    nrc_diag diag{};
    nrc_ir ir{};
    nrc_vm *vm = nrc_vm_open(&diag);
    nrc_blocks *blocks = vm ? nrc_blocks_open(vm, &diag) : nullptr;
    bool ok = blocks && nrc_record_install(nrc_vm_state(vm), fields, 2, &diag) &&
              nrc_record_policy_install(nrc_vm_state(vm), 0, &diag);
    nrc_source *s = ok ? nrc_vm_parse(vm, "bench.nrb", text.data(), text.size(), &diag) : nullptr;
    ok = s && nrc_vm_run(vm, s, &diag) && nrc_blocks_add(blocks, s, &diag) &&
         nrc_record_collect(nrc_vm_state(vm), &ir, &diag);
    if (!ok) state.SkipWithError(diag.message ? diag.message : "setup failed");
    for (auto _ : state) {
        if (!ok) break;
        // Lowering allocates from the IR's arena; a fresh arena per run keeps the
        // budget from filling across iterations.
        nrc_ir scratch{};
        scratch.first = ir.first;
        nrc_lower lower{vm, blocks, &scratch, fields, 2, &diag};
        ok = nrc_lower_ir(&lower);
        scratch.first = nullptr;
        nrc_ir_clear(&scratch);
        if (!ok) state.SkipWithError(diag.message ? diag.message : "lowering failed");
    }
    state.SetItemsProcessed(state.iterations() * blocks_per_run);
    nrc_blocks_close(blocks);
    nrc_vm_close(vm);
    nrc_ir_clear(&ir);
    nrc_diag_clear(&diag);
}

void BM_LowerWheres(benchmark::State &state) { lower_source(state, wheres(10000), 10000); }
void BM_LowerSequences(benchmark::State &state) { lower_source(state, sequences(10000), 10000); }
void BM_LowerCapturedArray(benchmark::State &state) { lower_source(state, captured_array(10000), 10000); }
void BM_LowerDomainSplat(benchmark::State &state) { lower_source(state, domain_splat(10000), 10000); }

BENCHMARK(BM_LowerWheres)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerSequences)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerCapturedArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerDomainSplat)->Unit(benchmark::kMillisecond);

}  // namespace
