/* Parse throughput of the strict configuration parser on a ~1 MiB commented document, and
 * of bare cJSON on the same document without comments for comparison. */

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <cjson/cJSON.h>

#include "nv/nv_config_diag.h"

namespace {

/* A large but ordinary configuration: engine sections plus long lists of static leases and
 * subnets, with line and block comments and trailing commas when comments are wanted. */
std::string make_config(bool comments, size_t target_bytes) {
    auto note = [&](const char *text) { return comments ? std::string(" // ") + text + "\n" : "\n"; };
    auto tail = [&]() { return comments ? std::string(",") : std::string(); };
    std::string doc = comments ? "/* Generated engine configuration.\n   Edited by operators. */\n" : "";
    doc += "{\n  \"version\": 3," + note("bumped on every schema change");
    doc += "  \"engine\": { \"name\": \"edge-\\u00e9\", \"workers\": 4, \"debug\": false" + tail() + " },\n";
    doc += "  \"flow_table\": { \"max_flows\": 1048576, \"buffer_ring_bytes\": 67108864,"
           " \"idle_timeout_s\": 30.5, \"tcp_fin_timeout_s\": 2e1, \"ratio\": -1.25e-3" +
           tail() + " },\n";
    doc += "  \"subscriber\": {" + note("static leases follow");
    doc += "    \"static_leases\": [\n";
    char entry[512];
    for (unsigned i = 0; doc.size() < target_bytes; i++) {
        if (i > 0) doc += comments && i % 5 == 1 ? ", // reserved\n" : ",\n";
        if (comments && i % 8 == 0) doc += "      /* rack " + std::to_string(i / 8) + " */\n";
        std::snprintf(entry, sizeof entry,
                      "      { \"mac\": \"02:00:%02x:%02x:%02x:%02x\", \"ip\": \"10.%u.%u.%u\","
                      " \"name\": \"host-%u.lab // not a comment\", \"tags\": [\"lab\", \"floor-%u\"%s],"
                      " \"weight\": %u.%02u, \"enabled\": %s }",
                      (i >> 24) & 0xFF, (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF, (i >> 16) & 0xFF, (i >> 8) & 0xFF,
                      i & 0xFF, i, i % 12, comments ? "," : "", i % 100, i % 97, i % 3 ? "true" : "false");
        doc += entry;
    }
    doc += "\n    ]" + tail() + "\n  }\n}\n";
    return doc;
}

const std::string &commented() {
    static const std::string doc = make_config(true, 1u << 20);
    return doc;
}

const std::string &plain() {
    static const std::string doc = make_config(false, 1u << 20);
    return doc;
}

/* Parses doc once per iteration with parse and reports throughput over the document's bytes. */
template <typename Parse>
void run_parse(benchmark::State &state, const std::string &doc, Parse parse) {
    for (auto _ : state) {
        cJSON *tree = parse(doc);
        if (tree == nullptr) {
            state.SkipWithError("document rejected");
            break;
        }
        cJSON_Delete(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["doc_bytes"] = static_cast<double>(doc.size());
}

void BM_StrictParse1MiB(benchmark::State &state) {
    run_parse(state, commented(), [](const std::string &doc) { return nv_config_parse_jsonc(doc.data(), doc.size()); });
}
BENCHMARK(BM_StrictParse1MiB)->Unit(benchmark::kMillisecond);

void BM_BareCjsonParse1MiB(benchmark::State &state) {
    run_parse(state, plain(), [](const std::string &doc) { return cJSON_ParseWithLength(doc.data(), doc.size()); });
}
BENCHMARK(BM_BareCjsonParse1MiB)->Unit(benchmark::kMillisecond);

} /* namespace */
