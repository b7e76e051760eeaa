/* Publishing named fields on a flow the way plug-ins do (a scalar, a string, a GeoIP group)
 * and reading them back the way other threads do (one field under the write sequence, and
 * the flow log's whole-store copy). */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "flowlog/flowlog_internal.h"
#include "nv/nv_flow_fields.h"
#include "plugin/field_store.h"

namespace {

struct bench_flow {
    nv_flow flow{};
    field_store store{};
    nv_flow *self = &flow;
    bench_flow() {
        store.header.capacity = kFieldStoreDataBytes;
        flow.named_fields = &store;
    }
    /* A store as a classified flow carries it: a few strings and scalars. */
    void fill() {
        for (uint32_t id = 1; id <= 6; id++) nv_flow_publish_field_string(&self, id, "some.example.host", 17);
        for (uint32_t id = 7; id <= 12; id++) nv_flow_publish_field_u32(&self, id, id);
    }
};

void BM_PublishScalar(benchmark::State &state) {
    bench_flow f;
    f.fill();
    uint32_t value = 0;
    for (auto _ : state) benchmark::DoNotOptimize(nv_flow_publish_field_u32(&f.self, 12, value++));
}
BENCHMARK(BM_PublishScalar);

void BM_PublishString(benchmark::State &state) {
    bench_flow f;
    f.fill();
    for (auto _ : state) benchmark::DoNotOptimize(nv_flow_publish_field_string(&f.self, 3, "other.example.org", 17));
}
BENCHMARK(BM_PublishString);

/* Once per flow: each round starts from the filled store without the group. */
void BM_PublishGeoIp(benchmark::State &state) {
    bench_flow f;
    f.fill();
    const field_store_header filled = f.store.header;
    for (auto _ : state) {
        f.store.header.slot_count = filled.slot_count;
        f.store.header.used = filled.used;
        f.store.header.direction_slot = 0;
        benchmark::DoNotOptimize(nv_flow_publish_geoip(&f.self, 101, 102, 103, 104, 105, 0, "DE", "EU", 3320, 20261217));
    }
}
BENCHMARK(BM_PublishGeoIp);

/* One string field copied out between two reads of the sequence. */
void BM_SeqlockReadOneField(benchmark::State &state) {
    bench_flow f;
    f.fill();
    char out[64];
    for (auto _ : state) {
        uint32_t before, after;
        do {
            before = nv_flow_ref_field_write_seq(&f.self);
            uint16_t length = 0;
            const uint8_t *at = nv_flow_get_field_bytes(&f.self, 3, &length, nullptr);
            if (at != nullptr) std::memcpy(out, at, length < sizeof out ? length : sizeof out);
            std::atomic_thread_fence(std::memory_order_acquire);
            after = nv_flow_ref_field_write_seq(&f.self);
        } while ((before & 1u) != 0 || before != after);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SeqlockReadOneField);

/* The flow log's record build, whose published-field copy runs under the sequence. */
void BM_FlowlogRecordWithFields(benchmark::State &state) {
    bench_flow f;
    f.fill();
    auto record = std::make_unique<nv_flowlog_record>();
    for (auto _ : state) {
        flowlog_build_record(record.get(), nullptr, &f.flow, NV_FLOWLOG_END, 0, 0, 0, 0);
        benchmark::DoNotOptimize(record->field_count);
    }
}
BENCHMARK(BM_FlowlogRecordWithFields);

} /* namespace */
