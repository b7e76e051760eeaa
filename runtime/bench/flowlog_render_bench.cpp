#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "flowlog/field_json_key.h"
#include "flowlog/record_json.h"
#include "nv/nv_field_catalog.h"
#include "nv/nv_flowlog_json.h"

namespace {

uint32_t id_of(const char *name) { return fnv1a32(name, std::strlen(name)); }

/* A typical END record: TLS host name, names resolved, five published fields in two groups. */
struct Sample {
    nv_flowlog_record record{};
    nv_flowlog_names names{};
    nv_field_def defs[5] = {
        {0, "flow.inspection.tls.sni", 1, 3, 255, "tls.sni", 7},
        {0, "flow.inspection.tls.version", 4, 3, 0, "tls.version|hex32", 7},
        {0, "flow.inspection.ja3", 1, 3, 64, "ja3", 7},
        {0, "flow.behavior.beacon", 8, 3, 0, "beacon", 7},
        {0, "flow.geo.country", 1, 3, 2, "country", 7},
    };

    Sample() {
        const nv_field_catalog catalog{"bench.renderings", 1, 1, defs, 5};
        nv_runtime_register_field_catalog(&catalog);
        nv_flowlog_record &r = record;
        r.type = 3;
        r.end_reason = 1;
        r.flow_id = 0x1234abcd;
        r.log_ts = 1767323045678ull;
        r.flow_start_ts = r.log_ts - 60000;
        r.flow_last_ts = r.log_ts;
        r.ip_version = 4;
        r.proto = 6;
        r.src_port = 51123;
        r.dst_port = 443;
        inet_pton(AF_INET, "192.168.1.20", &r.src_ip4);
        inet_pton(AF_INET, "93.184.216.34", &r.dst_ip4);
        r.aggregate_bytes_in = 1234567;
        r.aggregate_bytes_out = 45678;
        r.aggregate_bytes_total = r.aggregate_bytes_in + r.aggregate_bytes_out;
        std::snprintf(r.hostname, sizeof r.hostname, "www.example.com");
        add_text(id_of("flow.inspection.tls.sni"), "www.example.com");
        add_value(id_of("flow.inspection.tls.version"), 4, uint16_t{0x0304});
        add_text(id_of("flow.inspection.ja3"), "771,4865-4866-4867,0-23-65281,29-23-24,0");
        add_value(id_of("flow.behavior.beacon"), 8, uint8_t{1});
        add_text(id_of("flow.geo.country"), "US");
        std::snprintf(names.base_app, sizeof names.base_app, "tls");
        std::snprintf(names.app, sizeof names.app, "example");
        std::snprintf(names.app_category, sizeof names.app_category, "web/news");
        names.classifier_count = 1;
        names.classifiers[0] = {0, 1, "risk", "low"};
        names.score_count = 1;
        names.scores[0] = {0, 2, 1, "trust", "medium"};
    }
    ~Sample() { nv_runtime_unregister_field_catalog("bench.renderings"); }

    void add_text(uint32_t id, const char *text) {
        nv_flowlog_field &f = record.fields[record.field_count++];
        f.field_id = id;
        f.type = 1;
        f.length = static_cast<uint16_t>(std::strlen(text));
        const uint16_t offset = record.field_bytes;
        std::memcpy(f.value, &offset, 2);
        std::memcpy(record.field_values + offset, text, f.length);
        record.field_bytes = static_cast<uint16_t>(record.field_bytes + f.length);
    }
    template <class T>
    void add_value(uint32_t id, uint8_t type, T v) {
        nv_flowlog_field &f = record.fields[record.field_count++];
        f.field_id = id;
        f.type = type;
        std::memcpy(f.value, &v, sizeof v);
    }
};

/* The live view's call: the compact object into a caller buffer. */
void BM_FormatJsonCompact(benchmark::State &state) {
    Sample s;
    char buf[65536];
    int len = 0;
    for (auto _ : state) {
        len = nv_backend_format_json(&s.record, &s.names, buf, sizeof buf);
        benchmark::DoNotOptimize(buf);
    }
    state.counters["bytes_per_record"] = len;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FormatJsonCompact);

/* The JSON-lines back end's path: the object written to a buffered stream, compact or pretty. */
void BM_WriteRecordJson(benchmark::State &state) {
    Sample s;
    FILE *sink = std::fopen("/dev/null", "w");
    const bool pretty = state.range(0) != 0;
    long bytes = 0;
    for (auto _ : state) bytes = flowlog_write_record_json(sink, &s.record, &s.names, pretty);
    std::fclose(sink);
    state.counters["bytes_per_record"] = static_cast<double>(bytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel(pretty ? "pretty" : "compact");
}
BENCHMARK(BM_WriteRecordJson)->Arg(0)->Arg(1);

/* All six groups, as the Parquet back end renders them per row. */
void BM_GroupsJson(benchmark::State &state) {
    Sample s;
    static char out[6 * NV_FLOWLOG_GROUP_BYTES];
    int lengths[6];
    for (auto _ : state) {
        nv_flowlog_record_groups_json(&s.record, out, lengths);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GroupsJson);

} /* namespace */
