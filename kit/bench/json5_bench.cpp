// The JSON5 reader against QJsonDocument on the same configuration-like text (strict JSON, so
// both read it): compare the two bytes_per_second figures.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QJsonDocument>

#include <string>

#include "base/json5.h"

namespace {

// About 1 MiB of engine-configuration-like JSON: nested objects, names, paths, numbers, lists.
const std::string &configurationText() {
    static const std::string text = [] {
        std::string t = "{\"version\": 3, \"backends\": [";
        for (int i = 0; t.size() < (1u << 20); ++i) {
            if (i) t += ",";
            t += "{\"name\": \"backend-" + std::to_string(i) +
                 "\", \"enabled\": true, \"type\": \"parquet\", \"path\": \"/var/lib/norvane/history/source-" +
                 std::to_string(i) + "\", \"row_group_records\": " + std::to_string(65536 + i) +
                 ", \"flush_interval_sec\": 2.5, \"compression\": \"zstd\", \"retention\": {\"enabled\": false, "
                 "\"max_age_sec\": 2592000, \"max_size_mb\": 10240, \"require_shipped_marker\": null}, "
                 "\"tags\": [\"caf\\u00e9\", \"r\\u00e9seau\", \"\\ud83d\\ude00 edge\", \"plain text\"]}";
        }
        return t + "]}";
    }();
    return text;
}

void BM_Json5Reader(benchmark::State &state) {
    const std::string &text = configurationText();
    for (auto _ : state) {
        kit::json5::Value v = kit::json5::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Json5Reader)->Unit(benchmark::kMillisecond);

void BM_QJsonDocument(benchmark::State &state) {
    const QByteArray text = QByteArray::fromStdString(configurationText());
    for (auto _ : state) {
        QJsonParseError error;
        QJsonDocument d = QJsonDocument::fromJson(text, &error);
        if (error.error != QJsonParseError::NoError) state.SkipWithError("QJsonDocument refused the text");
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_QJsonDocument)->Unit(benchmark::kMillisecond);

} // namespace
