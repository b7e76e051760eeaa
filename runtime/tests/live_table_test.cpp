/* The live table: sessions and binding, samples, the ended ring, single-flow JSON, names and
 * process fields, and ended-record writers racing a stop. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/fnv1a.h"
#include "flow_table_test_support.h"
#include "nv/nv_app_registry.h"
#include "nv/nv_classifier_dictionary.h"
#include "nv/nv_errno.h"
#include "nv/nv_live.h"
#include "plugin/field_store.h"

using namespace flowtest;

namespace {

constexpr uint32_t kEntries = 64;

/* A table bound to the live service; unbinding on the way out keeps later tests free. */
struct Bound {
    TablePtr table = make_table(kEntries, 0);
    Bound() { EXPECT_EQ(nv_live_bind(table.get()), 0); }
    ~Bound() { nv_live_unbind(table.get()); }
};

uint32_t start(uint32_t ring = 16) {
    uint32_t id = 0;
    nv_live_session_info info{};
    EXPECT_EQ(nv_live_start(ring, &id, &info), 0);
    return id;
}

/* Opens a flow with one counted packet and drops the lookup's pin. */
nv_flow *open_flow(nv_flow_table *t, uint16_t port, uint64_t time_ns = 1 * kSec) {
    nv_flow_lookup_result r = open_tcp(t, port, time_ns);
    count_packet(t, r.flow, time_ns);
    nv_flow_release(t, r.flow);
    return r.flow;
}

std::vector<nv_live_record> sample(uint32_t id, nv_live_counts *counts) {
    std::vector<nv_live_record> records(kEntries);
    EXPECT_EQ(nv_live_sample(id, records.data(), kEntries, counts), 0);
    records.resize(counts->written);
    return records;
}

TEST(LiveTable, SessionsAndBinding) {
    uint32_t id = 0;
    nv_live_session_info info{};
    EXPECT_EQ(nv_live_start(4, &id, &info), -NV_ENODEV) << "nothing bound";

    Bound bound;
    TablePtr other = make_table(8, 0);
    EXPECT_EQ(nv_live_bind(other.get()), -NV_EBUSY);
    EXPECT_EQ(nv_live_bind(nullptr), -NV_EINVAL);
    EXPECT_EQ(nv_live_start(0, &id, &info), -NV_EINVAL);
    EXPECT_EQ(nv_live_start(4097, &id, &info), -NV_EINVAL);
    EXPECT_EQ(nv_live_start(4, nullptr, &info), -NV_EINVAL);

    ASSERT_EQ(nv_live_start(4096, &id, &info), 0);
    EXPECT_GT(id, 0u);
    EXPECT_EQ(info.format, 5u);
    EXPECT_EQ(info.max_flows, kEntries);
    EXPECT_EQ(info.ring_capacity, 4096u);
    EXPECT_EQ(info.clock_domain, uint32_t{NV_FLOW_CLOCK_LIVE});
    uint32_t second = 0;
    EXPECT_EQ(nv_live_start(4, &second, &info), -NV_EBUSY);

    EXPECT_EQ(nv_live_stop(id + 1), -NV_ESTALE);
    EXPECT_EQ(nv_live_stop(0), -NV_ESTALE);
    EXPECT_EQ(nv_live_stop(id), 0);
    EXPECT_EQ(nv_live_stop(id), 0) << "stopping twice";

    const uint32_t next = start();
    EXPECT_EQ(next, id + 1);
    nv_live_unbind(bound.table.get());
    nv_live_counts counts{};
    nv_live_record record{};
    EXPECT_EQ(nv_live_sample(next, &record, 1, &counts), -NV_ESTALE) << "unbinding stopped the session";
    EXPECT_EQ(nv_live_stop(next), 0);
    EXPECT_EQ(nv_live_bind(other.get()), 0);
    nv_live_unbind(other.get());
}

TEST(LiveTable, SampleCopiesEveryFlowAndSkipsBusyOnes) {
    Bound bound;
    nv_flow_table *t = bound.table.get();
    nv_flow *a = open_flow(t, 1000);
    std::strcpy(a->hostname, "example.org");
    std::strcpy(a->matched_signature, "carryover");
    a->app = 7;
    a->classifiers[2] = 3;
    nv_flow *b = open_flow(t, 1001);
    nv_flow *c = open_flow(t, 1002);
    const uint32_t id = start();

    std::vector<nv_live_record> small(kEntries - 1);
    nv_live_counts counts{};
    counts.written = 99;
    EXPECT_EQ(nv_live_sample(id, small.data(), kEntries - 1, &counts), -NV_ENOSPC);
    EXPECT_EQ(counts.written, 99u) << "a refused sample changes nothing";
    EXPECT_EQ(nv_live_sample(id, nullptr, kEntries, &counts), -NV_EINVAL);

    nv_flow_entry_lock(t, c);
    std::vector<nv_live_record> records = sample(id, &counts);
    nv_flow_entry_unlock(t, c);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(counts.busy, 1u);
    EXPECT_EQ(pins_of(t, a), 0u);
    EXPECT_EQ(pins_of(t, c), 0u) << "busy flows are released too";
    const nv_live_record &ra = records[0].src_port == 1000 ? records[0] : records[1];
    const nv_live_record &rb = records[0].src_port == 1000 ? records[1] : records[0];
    EXPECT_EQ(ra.creation_seq, 1u);
    EXPECT_EQ(rb.creation_seq, 2u);
    EXPECT_EQ(rb.flow_id, b->flow_id);
    EXPECT_STREQ(ra.hostname, "example.org");
    EXPECT_STREQ(ra.matched_signature, "carryover");
    EXPECT_EQ(ra.app, 7u);
    EXPECT_EQ(ra.classifiers[2], 3u);
    EXPECT_EQ(ra.dst_port, 80u);
    EXPECT_EQ(ra.proto, 6u);
    EXPECT_EQ(ra.pkts_in + ra.pkts_out, 1u);
    EXPECT_EQ(ra.first_seen_ms, 1000u);
    EXPECT_EQ(ra.end_ms, 0u);
    EXPECT_EQ(ra.process_id, 0u);
    EXPECT_EQ(nv_live_stop(id), 0);
}

TEST(LiveTable, EndedFlowsComeOutOnceAndAFullRingCountsDrops) {
    Bound bound;
    nv_flow_table *t = bound.table.get();
    open_flow(t, 2000);
    open_flow(t, 2001);
    const uint32_t id = start(1);
    EXPECT_EQ(nv_flow_expire(t, 100 * kSec, 10 * kSec), 2u);

    std::vector<nv_live_record> out(4);
    nv_live_counts counts{};
    ASSERT_EQ(nv_live_drain(id, out.data(), 4, &counts), 0);
    ASSERT_EQ(counts.written, 1u);
    EXPECT_EQ(counts.dropped, 1u) << "the second ended flow found the one slot taken";
    EXPECT_EQ(out[0].end_ms, 100000u);
    EXPECT_EQ(out[0].end_reason, NV_FLOW_END_TIMEOUT);
    ASSERT_EQ(nv_live_drain(id, out.data(), 4, &counts), 0);
    EXPECT_EQ(counts.written, 0u) << "drained once";
    EXPECT_EQ(nv_live_stop(id), 0);

    uint32_t again = 0;
    nv_live_session_info info{};
    ASSERT_EQ(nv_live_start(8, &again, &info), 0);
    EXPECT_EQ(info.dropped, 1u) << "drops are reported from the start";
    open_flow(t, 2002, 200 * kSec);
    open_flow(t, 2003, 200 * kSec);
    nv_flow_table_flush(t);
    ASSERT_EQ(nv_live_drain(again, out.data(), 1, &counts), 0);
    EXPECT_EQ(counts.written, 1u) << "a drain stops when the array is full";
    ASSERT_EQ(nv_live_drain(again, out.data(), 4, &counts), 0);
    EXPECT_EQ(counts.written, 1u);
    EXPECT_EQ(out[0].end_reason, NV_FLOW_END_SHUTDOWN);
    EXPECT_EQ(nv_live_stop(again), 0);
}

TEST(LiveTable, FlowJsonFindsTheSampledFlowOnly) {
    nv_app_registry_init(4);
    Bound bound;
    nv_flow_table *t = bound.table.get();
    nv_flow_table_set_clock_domain(t, NV_FLOW_CLOCK_CAPTURE);
    nv_flow_table_set_current_time_ms(t, 5000);
    nv_flow *a = open_flow(t, 3000);
    std::strcpy(a->hostname, "a.example");
    const uint32_t id = start();
    nv_live_counts counts{};
    std::vector<nv_live_record> records = sample(id, &counts);
    ASSERT_EQ(records.size(), 1u);

    char json[8192];
    const int length = nv_live_flow_json(id, records[0].creation_seq, json, sizeof json);
    ASSERT_GT(length, 0);
    const std::string text(json, static_cast<size_t>(length));
    EXPECT_NE(text.find("\"a.example\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"src_port\":3000"), std::string::npos) << text;
    EXPECT_EQ(nv_live_flow_json(id, records[0].creation_seq, json, 8), -NV_ENOSPC);
    EXPECT_EQ(nv_live_flow_json(id, 0, json, sizeof json), -NV_EINVAL);
    EXPECT_EQ(nv_live_flow_json(id, 99, json, sizeof json), -NV_ENOENT);
    EXPECT_EQ(nv_live_flow_json(id + 1, records[0].creation_seq, json, sizeof json), -NV_ESTALE);
    EXPECT_EQ(json[0], '\0') << "the buffer is emptied first";

    nv_flow_entry_lock(t, a);
    EXPECT_EQ(nv_live_flow_json(id, records[0].creation_seq, json, sizeof json), -NV_EAGAIN);
    nv_flow_entry_unlock(t, a);

    /* The entry is reused by a new flow: the old sequence no longer names it. */
    nv_flow_expire(t, 100 * kSec, 10 * kSec);
    nv_flow *b = open_flow(t, 3000, 101 * kSec);
    EXPECT_EQ(b, a);
    EXPECT_EQ(nv_live_flow_json(id, records[0].creation_seq, json, sizeof json), -NV_ENOENT);
    EXPECT_EQ(nv_live_stop(id), 0);
}

/* One classifier "risk" (values low, high) and one score "threat" (levels calm, tense). */
uint32_t publish_dictionary(const char *revision) {
    static const nv_dictionary_text values[] = {{"low", 3}, {"high", 4}};
    static const nv_dictionary_text levels[] = {{"calm", 4}, {"tense", 5}};
    nv_classifier_dictionary d{};
    std::snprintf(d.revision, sizeof d.revision, "%s", revision);
    d.classifier_count = 1;
    d.classifiers[0] = {{"risk", 4}, values, 2};
    d.score_count = 1;
    d.scores[0] = {{"threat", 6}, levels, 2};
    uint32_t generation = 0;
    EXPECT_EQ(nv_classifier_dictionary_publish(&d, &generation), 0);
    return generation;
}

TEST(LiveTable, NamesResolveInTheRecordsGeneration) {
    const uint32_t generation = publish_dictionary("00000000000000a1");
    EXPECT_EQ(nv_live_score_generation(), generation);
    nv_live_record record{};
    record.classifier_generation = generation;
    record.classifiers[0] = 2;
    record.scores[0] = {7, 2};

    nv_classifier_names classifiers{};
    ASSERT_EQ(nv_live_classifier_names(&record, &classifiers), 0);
    EXPECT_STREQ(classifiers.revision, "00000000000000a1");
    EXPECT_STREQ(classifiers.classifiers[0].name, "risk");
    EXPECT_STREQ(classifiers.classifiers[0].value, "high");
    EXPECT_STREQ(classifiers.classifiers[1].name, "");
    nv_score_names scores{};
    ASSERT_EQ(nv_live_score_names(&record, &scores), 0);
    EXPECT_STREQ(scores.scores[0], "threat");
    EXPECT_STREQ(scores.levels[0], "tense");

    record.classifiers[1] = 1;
    EXPECT_EQ(nv_live_classifier_names(&record, &classifiers), -NV_ENOENT) << "no classifier 1 in the dictionary";
    EXPECT_STREQ(classifiers.classifiers[0].name, "");
    record.classifiers[1] = 0;

    for (int i = 0; i < 4; ++i) publish_dictionary("00000000000000b2");
    EXPECT_EQ(nv_live_classifier_names(&record, &classifiers), -NV_ENOENT) << "the generation left the ring";
    EXPECT_STREQ(classifiers.classifiers[0].value, "");
    EXPECT_EQ(nv_live_score_names(&record, &scores), -NV_ENOENT);
    EXPECT_STREQ(scores.scores[0], "");

    nv_live_record untagged{};
    EXPECT_EQ(nv_live_classifier_names(&untagged, &classifiers), 0);
    EXPECT_EQ(nv_live_classifier_names(nullptr, &classifiers), -NV_EINVAL);
    EXPECT_EQ(nv_live_score_names(&record, nullptr), -NV_EINVAL);
}

/* Writes the process fields into the flow's field store as a plug-in's publication leaves them. */
void put_process(nv_flow *flow, uint32_t pid, const std::string &name, const std::string &app, uint32_t seq = 2) {
    auto *store = static_cast<field_store *>(flow->named_fields);
    ASSERT_NE(store, nullptr);
    auto text = [&](field_slot &slot, const char *id, const std::string &value) {
        slot = {};
        slot.field_id = fnv1a32(id, std::strlen(id));
        slot.kind = kFieldString;
        slot.length = static_cast<uint16_t>(value.size());
        const uint16_t offset = store->header.used;
        std::memcpy(slot.value, &offset, sizeof offset);
        std::memcpy(store->data + offset, value.data(), value.size());
        store->header.used = static_cast<uint16_t>(offset + value.size());
    };
    store->header.used = 0;
    text(store->slots[0], "flow.process.name", name);
    text(store->slots[1], "flow.process.application_id", app);
    store->slots[2] = {};
    store->slots[2].field_id = fnv1a32("flow.process.pid", 16);
    store->slots[2].kind = kFieldU32;
    std::memcpy(store->slots[2].value, &pid, sizeof pid);
    store->header.slot_count = 3;
    store->header.write_seq = seq;
}

TEST(LiveTable, ProcessFieldsCountOnlyWhenComplete) {
    Bound bound;
    nv_flow_table *t = bound.table.get();
    struct Case {
        const char *what;
        uint32_t pid;
        std::string name;
        uint32_t seq;
        bool shown;
    } cases[] = {
        {"complete", 4242, "curl", 2, true},
        {"long name cut to 31 bytes", 7, std::string(40, 'n'), 4, true},
        {"pid 0", 0, "curl", 2, false},
        {"empty name", 5, "", 2, false},
        {"write in progress", 5, "curl", 3, false},
        {"never written", 5, "curl", 0, false},
    };
    uint16_t port = 4000;
    for (const Case &c : cases) {
        nv_flow *flow = open_flow(t, port++);
        put_process(flow, c.pid, c.name, "org.example.app", c.seq);
    }
    const uint32_t id = start();
    nv_live_counts counts{};
    std::vector<nv_live_record> records = sample(id, &counts);
    ASSERT_EQ(records.size(), std::size(cases));
    for (const nv_live_record &r : records) {
        const Case &c = cases[r.src_port - 4000];
        SCOPED_TRACE(c.what);
        if (c.shown) {
            EXPECT_EQ(r.process_id, c.pid);
            EXPECT_EQ(std::string(r.process_name), c.name.substr(0, 31));
            EXPECT_STREQ(r.process_app_id, "org.example.app");
        } else {
            EXPECT_EQ(r.process_id, 0u);
            EXPECT_STREQ(r.process_name, "");
            EXPECT_STREQ(r.process_app_id, "");
        }
    }
    EXPECT_EQ(nv_live_stop(id), 0);
}

/* Workers finalize flows while sessions start and stop: no writer may touch a freed ring
 * (the thread sanitizer build checks this). */
TEST(LiveTable, EndedWritersRaceStop) {
    TablePtr table = make_table(4096, 0);
    nv_flow_table *t = table.get();
    ASSERT_EQ(nv_live_bind(t), 0);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> drained{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&, w] {
            const int rounds = stress_count(400);
            /* Until the watcher has seen ended records at least once, however the threads are scheduled. */
            for (int i = 0; i < rounds || drained.load() == 0; ++i) {
                const uint16_t port = static_cast<uint16_t>(10000 + w * 1000 + i % 1000);
                nv_flow_lookup_result r = open_tcp(t, port, kSec);
                if (r.flow == nullptr) continue;
                count_packet(t, r.flow, kSec);
                nv_flow_release(t, r.flow);
                nv_flow_expire(t, 1000 * kSec, kSec);
            }
        });
    }
    std::thread watcher([&] {
        std::vector<nv_live_record> out(64);
        while (!done.load()) {
            uint32_t id = 0;
            nv_live_session_info info{};
            if (nv_live_start(8, &id, &info) != 0) continue;
            nv_live_counts counts{};
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(nv_live_drain(id, out.data(), 64, &counts), 0);
                drained += counts.written;
            }
            EXPECT_EQ(nv_live_stop(id), 0);
        }
    });
    for (std::thread &w : workers) w.join();
    done.store(true);
    watcher.join();
    EXPECT_EQ(nv_flow_table_active_count(t), 0u);
    EXPECT_GT(drained.load(), 0u);
    nv_live_unbind(t);
}

} /* namespace */
