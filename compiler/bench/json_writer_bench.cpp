#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontend/ir_arena.h"
#include "jsonout/json_tree.h"
#include "jsonout/json_writer.h"

namespace {

// A policy build answer with many diagnostics: mostly plain ASCII with some escapes.
void BM_JsonWriterDiagnosticsDocument(benchmark::State &state) {
    nrc_ir arena{};
    nrc::json::Tree t(&arena);
    nrc_json_node *root = t.object();
    nrc_json_node *list = t.add_array(root, "diagnostics");
    for (int i = 0; i < 2048; ++i) {
        nrc_json_node *o = t.add_object(list, nullptr);
        t.add_string(o, "severity", "error");
        t.add_string(o, "code", "E579");
        t.add_string(o, "file", "policies/edge-rules.nrb");
        t.add_unsigned(o, "line", static_cast<uint64_t>(i) * 7 + 3);
        t.add_unsigned(o, "column", 5);
        const std::string message = "policy \"rule-" + std::to_string(i) +
                                    "\" compares flow.app with unknown app \"vide0\"; did you mean \"video\"? <&>";
        t.add_string(o, "message", message.c_str());
    }
    char *buffer = nullptr;
    size_t size = 0;
    FILE *measure = open_memstream(&buffer, &size);
    nrc_diag once{};
    nrc_inspect_json_write(measure, root, 0, &once);
    std::fclose(measure);
    std::free(buffer);
    state.counters["document_bytes"] = static_cast<double>(size);
    FILE *sink = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        nrc_diag diag{};
        if (!nrc_inspect_json_write(sink, root, 0, &diag)) state.SkipWithError("write failed");
        nrc_diag_clear(&diag);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    std::fclose(sink);
    nrc_ir_clear(&arena);
}
BENCHMARK(BM_JsonWriterDiagnosticsDocument);

// Escaping alone over text that needs none and over text that is mostly escapes.
void BM_JsonWriterStringEscaping(benchmark::State &state) {
    std::string text;
    for (int i = 0; i < 1 << 16; ++i) text += state.range(0) ? "<\x01\xe2\x80\xa8\xc3" : "plain";
    FILE *sink = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        nrc_json_writer w{sink, nullptr, false, nullptr, false, false};
        nrc_json_string_n(&w, text.data(), text.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    std::fclose(sink);
}
BENCHMARK(BM_JsonWriterStringEscaping)->Arg(0)->Arg(1);

}  // namespace
