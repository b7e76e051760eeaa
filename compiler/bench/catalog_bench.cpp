// The catalogue's JSON parser against cJSON on a 10 MB catalogue document, loading
// 1,000 schema files from roots, and merging 1,000 catalogues. Fields and producers
// are found by linear scans, so the last two show how the cost grows.
#include <benchmark/benchmark.h>

#include <cjson/cJSON.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/json_parse.h"

namespace {

std::string big_catalogue(size_t bytes) {
    std::string text = "{\"producers\": [], \"fields\": [";
    for (int i = 0; text.size() < bytes; ++i) {
        text += (i ? ",\n" : "\n") + std::string("{\"canonical_name\": \"flow.field_") + std::to_string(i) +
                "\", \"type\": \"uint32\", \"storage\": \"flow_offset\", \"max_len\": 0, \"json_key\": \"field_" +
                std::to_string(i) + "\", \"ops\": [\"!=\", \"<\", \"==\", \"in\"], \"id\": " + std::to_string(i) + "}";
    }
    return text + "]}";
}

void BM_JsonParseNrc(benchmark::State &state) {
    const std::string text = big_catalogue(10 << 20);
    for (auto _ : state) {
        nrc_ir arena{};
        nrc_json_node *root = nullptr;
        const char *error = nullptr;
        if (!nrc_catalog_json_parse(&arena, text.data(), text.size(), &root, &error, nullptr))
            state.SkipWithError("parse failed");
        nrc_ir_clear(&arena);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_JsonParseCjson(benchmark::State &state) {
    const std::string text = big_catalogue(10 << 20);
    for (auto _ : state) {
        cJSON *root = cJSON_ParseWithLength(text.data(), text.size());
        if (!root) state.SkipWithError("parse failed");
        cJSON_Delete(root);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

std::string schema(int i, int fields) {
    std::string text = "{\"producer_id\": \"p" + std::to_string(i) + "\", \"fields\": [";
    for (int f = 0; f < fields; ++f)
        text += (f ? ", " : "") + std::string("{\"canonical_name\": \"flow.p") + std::to_string(i) + "_" +
                std::to_string(f) + "\", \"type\": \"uint32\"}";
    return text + "]}";
}

struct Roots {
    std::filesystem::path dir;
    explicit Roots(int files) {
        dir = std::filesystem::temp_directory_path() / ("nrc-bench-roots-" + std::to_string(getpid()));
        for (int i = 0; i < files; ++i) {
            std::filesystem::create_directories(dir / std::to_string(i));
            std::ofstream(dir / std::to_string(i) / "fields.schema.json") << schema(i, 4);
        }
    }
    ~Roots() { std::filesystem::remove_all(dir); }
};

void BM_LoadRoots(benchmark::State &state) {
    Roots roots(static_cast<int>(state.range(0)));
    const std::string root = roots.dir.string();
    const char *list[] = {root.c_str()};
    for (auto _ : state) {
        nrc_loaded_catalog *loaded = nullptr;
        nrc_diag diag{};
        if (!nrc_catalog_load_schema_roots(list, 1, &loaded, &diag)) state.SkipWithError("load failed");
        nrc_catalog_clear(loaded);
        nrc_diag_clear(&diag);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MergeCatalogues(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    Roots roots(count);
    std::vector<nrc_loaded_catalog *> loaded(count);
    std::vector<const nrc_catalog *> inputs(count);
    for (int i = 0; i < count; ++i) {
        nrc_diag diag{};
        const std::string one = (roots.dir / std::to_string(i)).string();
        nrc_catalog_load(one.c_str(), &loaded[i], &diag);
        inputs[i] = nrc_catalog_loaded_catalog(loaded[i]);
        nrc_diag_clear(&diag);
    }
    for (auto _ : state) {
        nrc_loaded_catalog *merged = nullptr;
        nrc_diag diag{};
        if (!nrc_catalog_merge(inputs.data(), inputs.size(), &merged, &diag)) state.SkipWithError("merge failed");
        nrc_catalog_clear(merged);
        nrc_diag_clear(&diag);
    }
    for (nrc_loaded_catalog *l : loaded) nrc_catalog_clear(l);
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_JsonParseNrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParseCjson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRoots)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeCatalogues)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
