// Reading the engine configuration against a bare JSON5 parse of the same 64 KiB file, and the
// byte scanner pulling three members of each of 500 flows from a 1 MiB history page against a
// full strict parse of it: compare the pairs' times.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json5.h"
#include "streams/json_byte_scanner.h"
#include "traffic/live_backend_configuration.h"

namespace {

// A real configuration's shape padded with many other back ends and plug-in sections to 64 KiB.
const std::string &configuration() {
    static const std::string text = [] {
        std::string t = "// installed by the lifecycle tool\n{\n  \"version\": 1,\n  \"api\": {\"local\": {\"socket_path\": "
                        "\"/run/norvane/api.sock\", \"owner\": 501}},\n  \"macos\": {\"capture_interface\": \"eth0\"},\n"
                        "  \"flow_logger\": {\"enabled\": true, \"backends\": {\n"
                        "    \"history\": {\"enabled\": true, \"type\": \"sqlite\", \"layout\": \"normalized\", "
                        "\"path\": \"flows.db\", \"retention\": {\"enabled\": true, \"max_age_sec\": 2592000, "
                        "\"max_db_size_mb\": 4096}},\n";
        for (int i = 0; t.size() < 60000; ++i)
            t += "    \"csv" + std::to_string(i) + "\": {\"enabled\": false, \"type\": \"csv\", \"path\": \"/var/log/n" +
                 std::to_string(i) + ".csv\", /* rotated daily */ \"fields\": [\"app\", \"host\", \"bytes_in\"]},\n";
        t += "  }},\n  \"plugins\": {";
        for (int i = 0; t.size() < 65536 - 64; ++i) t += "\"p" + std::to_string(i) + "\": {\"on\": true},";
        return t + "},\n}\n";
    }();
    return text;
}

const std::filesystem::path &configurationFile() {
    static const std::filesystem::path path = [] {
        const auto p = std::filesystem::temp_directory_path() / "nv-config-bench.jsonc";
        std::ofstream(p, std::ios::binary) << configuration();
        return p;
    }();
    return path;
}

void BM_ConfigurationResolve(benchmark::State &state) {
    const kit::Environment environment{{"NORVANE_CONFIG", configurationFile().string()}};
    for (auto _ : state) benchmark::DoNotOptimize(kit::LiveBackendConfiguration::resolve(environment, std::nullopt, 501));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * configuration().size()));
}
BENCHMARK(BM_ConfigurationResolve);

void BM_ConfigurationBareParse(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kit::json5::parse(configuration()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * configuration().size()));
}
BENCHMARK(BM_ConfigurationBareParse);

// 500 flows of about 2 KiB each: a few members the caller wants and many it does not.
const std::string &historyPage() {
    static const std::string text = [] {
        std::string t = "{\"request_id\": \"0123456789abcdef0123456789abcdef\", \"data\": {\"flows\": [";
        for (int i = 0; i < 500; ++i) {
            if (i) t += ",";
            t += "{\"flow_key\": " + std::to_string(36000 + i) + ", \"app\": \"ChatGPT\", \"hostname\": \"chatgpt.com\"";
            for (int k = 0; k < 40; ++k)
                t += ", \"field_" + std::to_string(k) + "\": {\"value\": " + std::to_string(k * 1000 + i) +
                     ", \"note\": \"caf\\u00e9 r\\u00e9seau\"}";
            t += ", \"destination\": \"104.18.32.47\"}";
        }
        return t + "]}}";
    }();
    return text;
}

void BM_ScannerThreeMembersPerFlow(benchmark::State &state) {
    for (auto _ : state) {
        kit::JSONByteScanner scanner(historyPage(), false);
        std::size_t pulled = 0;
        scanner.forEachMember([&](kit::JSONByteScanner &top, const std::string &name) {
            if (name != "data") return top.skipValue();
            return top.forEachMember([&](kit::JSONByteScanner &data, const std::string &member) {
                if (member != "flows") return data.skipValue();
                return data.forEachElement([&](kit::JSONByteScanner &flows, std::int64_t) {
                    return flows.forEachMember([&](kit::JSONByteScanner &flow, const std::string &field) {
                        if (field == "app" || field == "hostname" || field == "destination") {
                            pulled += flow.string().has_value();
                            return true;
                        }
                        return flow.skipValue();
                    });
                });
            });
        });
        benchmark::DoNotOptimize(pulled);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * historyPage().size()));
}
BENCHMARK(BM_ScannerThreeMembersPerFlow);

void BM_StrictParseOfThePage(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kit::json5::parse(historyPage(), kit::json5::Syntax::strict));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * historyPage().size()));
}
BENCHMARK(BM_StrictParseOfThePage);

} // namespace
