#include <benchmark/benchmark.h>

#include <string>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/error.h>
#include <mruby/variable.h>

#include "frontend/decl_readers.h"
#include "frontend/vm.h"

namespace {

struct literal_job {
    nrc_reader *reader;
    mrb_value value;
};

mrb_value read_literal_body(mrb_state *, void *ud) {
    auto *job = static_cast<literal_job *>(ud);
    benchmark::DoNotOptimize(nrc_read_literal(job->reader, job->value));
    return mrb_nil_value();
}

// Reads the value `code` builds into a fresh arena each iteration.
void read_literal(benchmark::State &state, const std::string &code) {
    nrc_diag diag{};
    nrc_vm *vm = nrc_vm_open(&diag);
    mrb_state *mrb = nrc_vm_state(vm);
    mrb_value v = mrb_load_string(mrb, code.c_str());
    mrb_gv_set(mrb, mrb_intern_lit(mrb, "$bench_value"), v);
    for (auto _ : state) {
        nrc_ir ir{};
        nrc_reader reader{mrb, &ir, "b.nrb", 1, 1};
        literal_job job{&reader, v};
        mrb_bool failed = FALSE;
        mrb_protect_error(mrb, read_literal_body, &job, &failed);
        if (failed) state.SkipWithError("read failed");
        nrc_ir_clear(&ir);
    }
    nrc_vm_close(vm);
    nrc_diag_clear(&diag);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Nesting depth: the cycle check must stay constant per container however deep.
void BM_LiteralDeepNesting(benchmark::State &state) {
    read_literal(state, "a = [1]; " + std::to_string(state.range(0)) + ".times { a = [a, {k: 1}] }; a");
}
BENCHMARK(BM_LiteralDeepNesting)->Arg(1000)->Arg(20000);

// Hash width: duplicate keys are found without comparing every pair.
void BM_LiteralWideHash(benchmark::State &state) {
    read_literal(state, "h = {}; " + std::to_string(state.range(0)) + ".times { |i| h[\"key#{i}\"] = [i, 'v'] }; h");
}
BENCHMARK(BM_LiteralWideHash)->Arg(16)->Arg(10000);

}  // namespace
