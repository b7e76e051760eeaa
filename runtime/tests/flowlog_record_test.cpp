/* Building flow-log records from flows: time base, orientation, interval counters, published
 * fields read under their sequence counter, label cuts and names. */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "flowlog/flowlog_internal.h"
#include "flowlog/flowlog_names.h"
#include "plugin/field_store.h"

namespace {

struct FlowBox {
    std::unique_ptr<nv_flow> flow = std::make_unique<nv_flow>();
    std::unique_ptr<field_store> store = std::make_unique<field_store>();
    FlowBox() {
        nv_flow &f = *flow;
        f.src_ip.version = f.dst_ip.version = 4;
        const uint8_t a[4] = {10, 0, 0, 1}, b[4] = {192, 0, 2, 7};
        std::memcpy(f.src_ip.addr, a, 4);
        std::memcpy(f.dst_ip.addr, b, 4);
        f.src_port = 40000;
        f.dst_port = 443;
        f.proto = 6;
        f.flow_id = 0xabc;
        f.first_seen_ms = 1000;
        f.last_seen_ms = 5000;
        store->header.capacity = kFieldStoreDataBytes;
        f.named_fields = store.get();
    }
    nv_flow *operator->() { return flow.get(); }

    void add_string(uint32_t id, const std::string &text) {
        const uint16_t at = store->header.used;
        std::memcpy(store->data + at, text.data(), text.size());
        store->header.used = static_cast<uint16_t>(at + text.size());
        add_ref(id, kFieldString, at, static_cast<uint16_t>(text.size()));
    }
    /* An entry over bytes already in the value area. */
    void add_ref(uint32_t id, uint32_t kind, uint16_t at, uint16_t length) {
        field_slot &s = store->slots[store->header.slot_count++];
        s.field_id = id;
        s.kind = kind;
        s.length = length;
        std::memcpy(s.value, &at, 2);
    }
    void add_fixed(uint32_t id, uint32_t kind, const void *value, size_t n, uint8_t aux = 0) {
        field_slot &s = store->slots[store->header.slot_count++];
        s.field_id = id;
        s.kind = kind;
        s.length = static_cast<uint16_t>(n);
        std::memcpy(s.value, value, n);
        s.value[16] = aux;
    }
};

nv_flowlog_record build(nv_flow *flow, uint8_t type, uint64_t time_ms, int64_t offset = 0) {
    nv_flowlog_record r;
    flowlog_build_record(&r, nullptr, flow, type, type == NV_FLOWLOG_END ? NV_FLOWLOG_END_TIMEOUT : 0, time_ms, 3,
                         offset);
    return r;
}

TEST(FlowlogRecord, ClientGoesFirstAndCountersAreCopied) {
    FlowBox box;
    box->direction_flags = NV_FLOW_DIR_CLIENT_IS_DST;
    box->first_seen_c2s = 1100;
    box->last_seen_c2s = 4000;
    box->first_seen_s2c = 1200;
    box->last_seen_s2c = 5000;
    box->bytes_in = 700;
    box->bytes_out = 300;
    box->pkts_in = 7;
    box->pkts_out = 3;
    box->bytes_blocked = 11;
    box->app = 42;
    std::strcpy(box->hostname, "example.org");

    const nv_flowlog_record r = build(box.flow.get(), NV_FLOWLOG_END, 6000, 100);
    EXPECT_EQ(r.type, NV_FLOWLOG_END);
    EXPECT_EQ(r.end_reason, NV_FLOWLOG_END_TIMEOUT);
    EXPECT_EQ(r.worker_id, 3);
    EXPECT_EQ(r.flow_id, 0xabcu);
    EXPECT_EQ(r.src_port, 443);
    EXPECT_EQ(r.dst_port, 40000);
    EXPECT_EQ(r.src_ip4, htonl(0xC0000207u));
    EXPECT_EQ(r.dst_ip4, htonl(0x0A000001u));
    EXPECT_EQ(r.first_seen_c2s, 1200u) << "direction times are client-relative already, like the counters";
    EXPECT_EQ(r.last_seen_c2s, 4100u);
    EXPECT_EQ(r.first_seen_s2c, 1300u);
    EXPECT_EQ(r.last_seen_s2c, 5100u);
    EXPECT_EQ(r.aggregate_bytes_in, 700u);
    EXPECT_EQ(r.aggregate_bytes_total, 1000u);
    EXPECT_EQ(r.aggregate_pkts_total, 10u);
    EXPECT_EQ(r.bytes_blocked, 11u);
    EXPECT_EQ(r.app_id, 42);
    EXPECT_EQ(r.log_ts, 6100u);
    EXPECT_EQ(r.interval_end_ts, 6100u);
    EXPECT_EQ(r.flow_start_ts, 1100u);
    EXPECT_EQ(r.flow_last_ts, 5100u);
    EXPECT_EQ(r.aggregate_duration_ms, 4000u);
    EXPECT_STREQ(r.hostname, "example.org");
    EXPECT_STREQ(r.matched_signature, "");
    EXPECT_EQ(r.subscriber_binding, 0u);
}

TEST(FlowlogRecord, IntervalsStartAtTheLastLoggedRecordOnlyOnceNewWasLogged) {
    FlowBox box;
    box->bytes_in = 10000;
    box->bytes_out = 2000;
    box->pkts_in = 20;
    box->pkts_out = 4;
    box->last_record_ms = 3000;
    box->last_record_counts = {4000, 2500, 8, 2};

    /* NEW never logged: the whole life is the interval. */
    nv_flowlog_record r = build(box.flow.get(), NV_FLOWLOG_UPDATE, 5000);
    EXPECT_EQ(r.interval_start_ts, 1000u);
    EXPECT_EQ(r.interval_duration_ms, 4000u);
    EXPECT_EQ(r.interval_bytes_in, 10000u);
    EXPECT_EQ(r.interval_pkts_total, 24u);
    EXPECT_EQ(r.interval_bps_in, 10000u * 8000 / 4000);

    box->new_logged = 1;
    r = build(box.flow.get(), NV_FLOWLOG_UPDATE, 5000);
    EXPECT_EQ(r.interval_start_ts, 3000u);
    EXPECT_EQ(r.interval_duration_ms, 2000u);
    EXPECT_EQ(r.interval_bytes_in, 6000u);
    EXPECT_EQ(r.interval_bytes_out, 0u) << "a counter below its last logged value gives 0";
    EXPECT_EQ(r.interval_bytes_total, 6000u);
    EXPECT_EQ(r.interval_pkts_in, 12u);
    EXPECT_EQ(r.interval_bps_in, 6000u * 8000 / 2000);
    EXPECT_EQ(r.interval_bps_total, 6000u * 8000 / 2000);

    /* A time before the interval start: no duration, no rates. */
    r = build(box.flow.get(), NV_FLOWLOG_UPDATE, 2000);
    EXPECT_EQ(r.interval_duration_ms, 0u);
    EXPECT_EQ(r.interval_bps_in, 0u);
}

TEST(FlowlogRecord, TimesThatWouldBeZeroOrNegativeGiveZero) {
    FlowBox box;
    box->first_seen_ms = 0;
    box->last_seen_c2s = 500;
    const nv_flowlog_record r = build(box.flow.get(), NV_FLOWLOG_NEW, 600, -500);
    EXPECT_EQ(r.flow_start_ts, 0u) << "first seen at 0 stays 0 whatever the offset";
    EXPECT_EQ(r.last_seen_c2s, 0u) << "t + offset = 0";
    EXPECT_EQ(r.log_ts, 100u);
    EXPECT_EQ(r.flow_last_ts, 4500u);
    const nv_flowlog_record neg = build(box.flow.get(), NV_FLOWLOG_NEW, 400, -500);
    EXPECT_EQ(neg.log_ts, 0u);
}

TEST(FlowlogRecord, TextForms) {
    struct Case {
        uint8_t value;
        const char *type;
        const char *reason;
    } cases[] = {{0, "???", "unknown"}, {1, "NEW", "tcp_fin"},  {2, "UPDATE", "tcp_rst"}, {3, "END", "timeout"},
                 {4, "???", "evicted"}, {5, "???", "shutdown"}, {6, "???", "unknown"}};
    for (const Case &c : cases) {
        EXPECT_STREQ(nv_backend_log_type_str(c.value), c.type) << int{c.value};
        EXPECT_STREQ(nv_backend_end_reason_str(c.value), c.reason) << int{c.value};
    }
    FlowBox box;
    EXPECT_STREQ(nv_backend_end_reason_str(build(box.flow.get(), NV_FLOWLOG_UPDATE, 2000).end_reason), "unknown");
}

TEST(FlowlogRecord, PublishedFieldsKeepWhatFitsAndSkipWhatIsInvalid) {
    FlowBox box;
    const uint32_t u32 = 77;
    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    box.add_string(1, std::string(300, 'a'));
    box.add_string(0, "no id");
    box.add_fixed(2, 0, &u32, 4); /* no type */
    box.add_fixed(3, 11, &u32, 4); /* unknown type */
    box.add_ref(4, kFieldBytes, 0, 250); /* 300 + 250 > 512 in the record: left out */
    box.add_string(5, std::string(200, 'c'));
    box.add_fixed(6, NV_FLOWLOG_FIELD_U32, &u32, 4);
    box.add_fixed(7, NV_FLOWLOG_FIELD_ADDRESS, v6, 16, 6);
    box.store->header.write_seq = 4;

    const nv_flowlog_record r = build(box.flow.get(), NV_FLOWLOG_UPDATE, 2000);
    ASSERT_EQ(r.field_count, 4);
    EXPECT_EQ(r.field_bytes, 500);
    const uint32_t ids[4] = {1, 5, 6, 7};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.fields[i].field_id, ids[i]);
    uint16_t at;
    std::memcpy(&at, r.fields[1].value, 2);
    EXPECT_EQ(at, 300);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.field_values) + at, 200), std::string(200, 'c'));
    uint32_t got;
    std::memcpy(&got, r.fields[2].value, 4);
    EXPECT_EQ(got, 77u);
    EXPECT_EQ(r.fields[3].aux, 6);
    EXPECT_EQ(std::memcmp(r.fields[3].value, v6, 16), 0);

    /* A string whose offset and length run past the used bytes is skipped. */
    box.store->slots[0].length = 600;
    const nv_flowlog_record cut = build(box.flow.get(), NV_FLOWLOG_UPDATE, 2000);
    EXPECT_EQ(cut.fields[0].field_id, 4u) << "the bytes entry now fits";
    EXPECT_EQ(cut.fields[1].field_id, 5u);
}

TEST(FlowlogRecord, ASnapshotThatNeverSettlesIsDroppedAndCounted) {
    FlowBox box;
    const uint32_t one = 1;
    box.add_fixed(6, NV_FLOWLOG_FIELD_U32, &one, 4);
    box.store->header.write_seq = 7; /* a writer that never finishes */
    nv_flowlog_config config{1, 2, 1, 1000, 0, -1, 0};
    nv_flowlog *logger = nv_flowlog_init_config(&config);
    ASSERT_NE(logger, nullptr);
    nv_flowlog_record r;
    flowlog_build_record(&r, logger, box.flow.get(), NV_FLOWLOG_NEW, 0, 2000, 0, 0);
    EXPECT_EQ(r.field_count, 0);
    nv_flowlog_stats s{};
    nv_flowlog_get_stats(logger, &s);
    EXPECT_EQ(s.named_field_snapshot_discards, 1u);
    nv_flowlog_cleanup(logger);
}

/* A plug-in rewrites two fields together under the sequence counter while records are
 * built: every record that kept fields must show both from the same write. */
TEST(FlowlogRecord, ConcurrentRewritesNeverYieldAMixedSnapshot) {
    FlowBox box;
    const uint32_t zero = 0;
    box.add_fixed(1, NV_FLOWLOG_FIELD_U32, &zero, 4);
    box.add_fixed(2, NV_FLOWLOG_FIELD_U32, &zero, 4);
    field_store *store = box.store.get();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::atomic_ref<uint32_t> seq(store->header.write_seq);
        for (uint32_t v = 1; !stop.load(std::memory_order_relaxed); ++v) {
            seq.fetch_add(1, std::memory_order_acq_rel);
            std::atomic_thread_fence(std::memory_order_release);
            for (int slot = 0; slot < 2; ++slot)
                for (int b = 0; b < 4; ++b)
                    std::atomic_ref<uint8_t>(store->slots[slot].value[b])
                        .store(static_cast<uint8_t>(v >> (8 * b)), std::memory_order_relaxed);
            seq.fetch_add(1, std::memory_order_release);
        }
    });
    int kept = 0;
    for (int i = 0; i < 20000; ++i) {
        const nv_flowlog_record r = build(box.flow.get(), NV_FLOWLOG_UPDATE, 2000);
        if (r.field_count == 0) continue;
        ++kept;
        ASSERT_EQ(r.field_count, 2);
        uint32_t a, b;
        std::memcpy(&a, r.fields[0].value, 4);
        std::memcpy(&b, r.fields[1].value, 4);
        ASSERT_EQ(a, b) << "record " << i;
    }
    stop = true;
    writer.join();
    EXPECT_GT(kept, 0);
}

TEST(FlowlogRecord, SubscriberLabelsAreCutAtCharacterBoundaries) {
    struct Case {
        std::string label;
        size_t kept;
    } cases[] = {
        {"short", 5},
        {std::string(31, 'x'), 31},
        {std::string(40, 'x'), 31},
        {std::string(29, 'x') + "\xe2\x82\xac" + std::string(8, 'y'), 29}, /* 3-byte char at bytes 30-32 */
        {std::string(29, 'x') + "\xc3\xa9" + std::string(9, 'y'), 31}, /* 2-byte char ends at 31 */
        {std::string(28, 'x') + "\xf0\x9f\x98\x80" + "yy", 28},
    };
    for (const Case &c : cases) {
        char out[NV_FLOWLOG_LABEL_BYTES];
        std::memset(out, '#', sizeof out);
        flowlog_copy_subscriber_label(out, c.label.c_str(), 64);
        EXPECT_EQ(std::strlen(out), c.kept) << c.label;
        EXPECT_EQ(std::string(out), c.label.substr(0, c.kept));
    }
}

TEST(FlowlogRecord, PolicyNamesFollowTheDictionaryResult) {
    nv_dictionary_record_names dict{};
    std::strcpy(dict.revision, "0123456789abcdef");
    dict.classifiers_resolved = 1;
    dict.scores_resolved = 1;
    std::strcpy(dict.classifiers[2].name, "risk");
    std::strcpy(dict.classifiers[2].value, "high");
    std::strcpy(dict.score_names[1], "trust");
    std::strcpy(dict.level_names[1], "low");
    const uint16_t values[8] = {0, 0, 5, 0, 0, 0, 0, 0};
    const nv_flowlog_score_pair pairs[4] = {{0, 0}, {7, 2}, {0, 0}, {0, 0}};

    nv_flowlog_names names;
    flowlog_init_names(&names);
    EXPECT_STREQ(names.app, "unknown");
    EXPECT_STREQ(names.base_app, "unknown");
    flowlog_apply_policy_names(&names, &dict, values, pairs);
    ASSERT_EQ(names.classifier_count, 1);
    EXPECT_EQ(names.classifiers[0].slot, 2);
    EXPECT_EQ(names.classifiers[0].value_index, 4);
    EXPECT_STREQ(names.classifiers[0].value, "high");
    ASSERT_EQ(names.score_count, 1);
    EXPECT_EQ(names.scores[0].slot, 1);
    EXPECT_EQ(names.scores[0].rating, 7);
    EXPECT_EQ(names.scores[0].term_index, 2);
    EXPECT_STREQ(names.scores[0].term, "low");
    EXPECT_STREQ(names.classifier_revision, "0123456789abcdef");

    /* Left-out parts and unresolved parts give no entries. */
    flowlog_apply_policy_names(&names, &dict, nullptr, nullptr);
    EXPECT_EQ(names.classifier_count + names.score_count, 0);
    dict.classifiers_resolved = 0;
    flowlog_apply_policy_names(&names, &dict, values, pairs);
    EXPECT_EQ(names.classifier_count, 0);
    EXPECT_EQ(names.score_count, 1);

    /* A generation nobody published resolves nothing; the name policy marks it. */
    nv_flowlog_name_policy(99, values, nullptr, &names);
    EXPECT_EQ(names.classifier_count, 0);
    EXPECT_EQ(names.classifier_unresolved, 1);
    nv_flowlog_name_policy(99, nullptr, nullptr, &names);
    EXPECT_EQ(names.classifier_unresolved, 0);
}

TEST(FlowlogRecord, LiveSnapshotUsesTheLatestTimeAndTheLatchedOffset) {
    FlowBox box;
    nv_flowlog_record r{};
    r.subscriber_binding = 1234;
    nv_flowlog_live_snapshot(box.flow.get(), &r, 50, 4000);
    EXPECT_EQ(r.type, NV_FLOWLOG_UPDATE);
    EXPECT_EQ(r.log_ts, 5050u) << "last seen is later than now";
    EXPECT_EQ(r.worker_id, 0);
    EXPECT_EQ(r.subscriber_binding, 1234u) << "the caller's handle stays";
    EXPECT_EQ(box->clock_offset, 0u) << "nothing latched";

    box->new_logged = 1;
    box->last_record_ms = 9000;
    box->clock_offset = static_cast<uint64_t>(int64_t{-20} * 2 + 1);
    nv_flowlog_live_snapshot(box.flow.get(), &r, 50, 4000);
    EXPECT_EQ(r.log_ts, 8980u);
}

} /* namespace */
