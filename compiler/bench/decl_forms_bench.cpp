#include <benchmark/benchmark.h>

#include <algorithm>
#include <malloc.h>
#include <string>
#include <vector>

#include "frontend/block_registry.h"
#include "frontend/decl_collect.h"
#include "frontend/ir_arena.h"
#include "frontend/vm.h"

namespace {

// Declarations first..first+count-1, cycling through every form, each written the
// way an author writes it: properties, kept blocks, key-value actions and host rows.
std::string mixed_source(int first, int count) {
    std::string text = "norruby 1.4\n";
    for (int i = first; i < first + count; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 13) {
        case 0: text += "app \"app" + n + "\" do\n  slug \"s" + n + "\"; category \"c\"; vendor \"v\"\nend\n"; break;
        case 1: text += "category \"cat" + n + "\", icon: \"i\" do\n  category \"sub" + n + "\" do icon \"j\" end\nend\n"; break;
        case 2: text += "vendor \"ven" + n + "\", icon: \"i\"\n"; break;
        case 3:
            text += "flow_sig_lookup \"l" + n + "\" do\n  input flow.inspection.sni\n  match :suffix\n  entries do\n"
                    "    host \"a" + n + ".com\", app: \"app0\"\n    host \"b" + n + ".com\", app: \"app0\", match: :exact\n"
                    "  end\nend\n";
            break;
        case 4: text += "probe \"p" + n + "\" do\n  kind :tls; packet_budget 2\n  step { flow.inspection.sni }\nend\n"; break;
        case 5:
            text += "flow_sig \"f" + n + "\" do\n  app \"app0\"; priority " + n + "\n  budget packets: 8\n"
                    "  where { flow.inspection.sni == \"x" + n + "\" }\nend\n";
            break;
        case 6:
            text += "flow_effect \"e" + n + "\" do\n  where { true }\n  kv_set :t, key: flow.src_ip, value: 1, ttl: 60.seconds\nend\n";
            break;
        case 7: text += "flow_tally \"t" + n + "\" do\n  where { true }\n  kv_incr :c, key: flow.src_ip\nend\n"; break;
        case 8: text += "flow_relabel \"r" + n + "\" do\n  where { true }\n  set_app \"app0\"\nend\n"; break;
        case 9:
            text += "kv_table \"k" + n + "\" do\n  key({ ip: bytes(16) }); value string(8)\n  ttl 10.minutes\n"
                    "  writers \"e6\"\nend\n";
            break;
        case 10:
            text += "kv_counter \"n" + n + "\" do\n  key({ ip: bytes(16) }); window 60.seconds; buckets 6; width :u16\nend\n";
            break;
        case 11: text += "split \"x" + n + "\" do\n  id " + n + "; flow_sigs \"f5\"\nend\n"; break;
        default: text += "signature_bundle \"b" + n + "\" do\n  include \"f5\", \"l3\"\nend\n"; break;
        }
    }
    return text;
}

// Bytes the allocator has handed out and not yet taken back, mapped chunks included.
double heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

// One compilation's declaration stage: parse, run and collect state.range(0)
// declarations written state.range(1) to a source, in an interpreter opened
// (untimed) for it. One large source shows what grows with a source's length: the
// code generator's literal pool and the line lookup behind every declaration's
// location both search from the start of the source.
void BM_ParseRunCollectForms(benchmark::State &state) {
    const int total = static_cast<int>(state.range(0));
    const int per_source = static_cast<int>(state.range(1));
    std::vector<std::string> texts, names;
    for (int first = 0; first < total; first += per_source) {
        texts.push_back(mixed_source(first, std::min(per_source, total - first)));
        names.push_back("forms" + std::to_string(names.size()) + ".nrb");
    }
    const char *fields[] = {"inspection.sni", "src_ip", "app_id"};
    double heap_growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        nrc_diag diag{};
        nrc_ir ir{};
        nrc_vm *vm = nrc_vm_open(&diag);
        nrc_blocks *blocks = vm ? nrc_blocks_open(vm, &diag) : nullptr;
        bool ok = blocks && nrc_record_install(nrc_vm_state(vm), fields, 3, &diag);
        double before = heap_in_use();
        state.ResumeTiming();

        for (size_t i = 0; ok && i < texts.size(); ++i) {
            nrc_source *s = nrc_vm_parse(vm, names[i].c_str(), texts[i].data(), texts[i].size(), &diag);
            ok = s && nrc_vm_run(vm, s, &diag) && nrc_blocks_add(blocks, s, &diag);
        }
        ok = ok && nrc_record_collect(nrc_vm_state(vm), &ir, &diag);

        state.PauseTiming();
        // Nothing the stage built is released before the interpreter closes, so
        // what is in use now is the stage's peak.
        heap_growth += heap_in_use() - before;
        if (!ok || ir.count != static_cast<size_t>(total))
            state.SkipWithError(diag.message ? diag.message : "declarations were lost");
        nrc_blocks_close(blocks);
        nrc_vm_close(vm);
        nrc_ir_clear(&ir);
        nrc_diag_clear(&diag);
        state.ResumeTiming();
    }
    state.counters["heap_growth"] =
        benchmark::Counter(heap_growth, benchmark::Counter::kAvgIterations, benchmark::Counter::kIs1024);
    state.SetItemsProcessed(state.iterations() * total);
}
BENCHMARK(BM_ParseRunCollectForms)
    ->ArgNames({"decls", "per_source"})
    ->Args({1000, 100})
    ->Args({10000, 100})
    ->Args({1000, 1000})
    ->Args({10000, 10000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
