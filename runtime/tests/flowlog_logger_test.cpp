/* The flow logger: configuration checks, building from the configuration, queueing from
 * several threads, the logger thread's drain, flush and reopen cycle, failure reports with
 * back-off, and the wall-clock offset. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "flowlog_test_support.h"
#include "nv/nv_app_registry.h"

using namespace flowlogtest;
using testing::HasSubstr;

namespace {

int check_validate(const cJSON *, char *errbuf, size_t errsize) {
    (void)errsize;
    std::strcpy(errbuf, "config: invalid");
    return 0;
}
int bad_validate(const cJSON *config, char *errbuf, size_t errsize) {
    if (cJSON_GetObjectItemCaseSensitive(config, "silent") != nullptr) return NV_BACKEND_ECONFIG;
    if (cJSON_GetObjectItemCaseSensitive(config, "path") != nullptr) {
        std::snprintf(errbuf, errsize, "path: too long");
        return NV_BACKEND_ECONFIG;
    }
    return 0;
}
const nv_backend_type kChecked = {"t_checked",  "validating test type",
                                  bad_validate, script_init,
                                  script_write, script_destroy,
                                  nullptr,      nullptr,
                                  nullptr,      nullptr,
                                  nullptr};
const nv_backend_type kUnchecked = {"t_unchecked", "test type without validator",
                                    nullptr,       script_init,
                                    script_write,  script_destroy,
                                    nullptr,       nullptr,
                                    nullptr,       nullptr,
                                    nullptr};
const nv_backend_type kFine = {"t_fine", "always valid", check_validate, script_init, script_write, script_destroy,
                               nullptr,  nullptr,        nullptr,        nullptr,     nullptr};

std::string validate(const std::string &text, int *rc = nullptr) {
    nv_backend_register(&kChecked);
    nv_backend_register(&kUnchecked);
    nv_backend_register(&kFine);
    Json root = parse(text);
    char err[256] = "untouched";
    const int r = nv_flowlog_validate_config(root.get(), err, sizeof err);
    if (rc != nullptr) *rc = r;
    return r == 0 ? std::string() : std::string(err);
}

TEST(FlowlogConfig, ValidationMessagesInCheckOrder) {
    const std::string ok_backends = R"("backends": {"a": {"enabled": true, "type": "t_fine"}})";
    struct Case {
        std::string text;
        std::string message; /* empty: valid */
    } cases[] = {
        {"[]", "flow_logger: root config must be an object"},
        {"{}", "flow_logger: required object"},
        {R"({"flow_logger": {"enabled": 1}})", "flow_logger.enabled: must be boolean"},
        {R"({"flow_logger": {"enabled": false, "ring_size": 1000, "backends": 3}})", ""},
        {R"({"flow_logger": {"ring_size": 1000, )" + ok_backends + "}}",
         "flow_logger.ring_size: must be a positive power-of-two uint32"},
        {R"({"flow_logger": {"ring_size": 1, )" + ok_backends + "}}", ""},
        {R"({"flow_logger": {"ring_size": 0, )" + ok_backends + "}}",
         "flow_logger.ring_size: must be a positive power-of-two uint32"},
        {R"({"flow_logger": {"ring_size": 8589934592, )" + ok_backends + "}}",
         "flow_logger.ring_size: must be a positive power-of-two uint32"},
        {R"({"flow_logger": {"batch_size": 0, )" + ok_backends + "}}",
         "flow_logger.batch_size: must be an integer from 1 to UINT32_MAX"},
        {R"({"flow_logger": {"batch_size": 1.5, )" + ok_backends + "}}",
         "flow_logger.batch_size: must be an integer from 1 to UINT32_MAX"},
        {R"({"flow_logger": {"flush_interval_ms": -1, )" + ok_backends + "}}",
         "flow_logger.flush_interval_ms: must be a uint32"},
        {R"({"flow_logger": {"update_interval_sec": 0.5, )" + ok_backends + "}}", ""},
        {R"({"flow_logger": {"update_interval_sec": -1, )" + ok_backends + "}}",
         "flow_logger.update_interval_sec: must be between 0 and UINT32_MAX/1000 seconds"},
        {R"({"flow_logger": {"update_interval_sec": "5", )" + ok_backends + "}}",
         "flow_logger.update_interval_sec: must be between 0 and UINT32_MAX/1000 seconds"},
        {R"({"flow_logger": {"update_interval_sec": 4294968, )" + ok_backends + "}}",
         "flow_logger.update_interval_sec: must be between 0 and UINT32_MAX/1000 seconds"},
        {R"({"flow_logger": {"cpu_affinity": -2, )" + ok_backends + "}}",
         "flow_logger.cpu_affinity: must be an integer from -1 to INT_MAX"},
        {R"({"flow_logger": {"cpu_affinity": 2147483648, )" + ok_backends + "}}",
         "flow_logger.cpu_affinity: must be an integer from -1 to INT_MAX"},
        {R"({"flow_logger": {}})", "flow_logger.backends: required object"},
        {R"({"flow_logger": {"backends": []}})", "flow_logger.backends: required object"},
        {R"({"flow_logger": {"backends": {"x": 1, "b": {"type": "t_fine"}}}})",
         "flow_logger.backends.b.enabled: required boolean; the runtime skips a backend without it"},
        {R"({"flow_logger": {"backends": {"b": {"enabled": "yes"}}}})",
         "flow_logger.backends.b.enabled: must be boolean"},
        {R"({"flow_logger": {"backends": {"b": {"enabled": false, "type": 7}}}})", ""},
        {R"({"flow_logger": {"backends": {"b": {"enabled": true, "type": ""}}}})",
         "flow_logger.backends.b.type: required non-empty string"},
        {R"({"flow_logger": {"backends": {"b": {"enabled": true}}}})",
         "flow_logger.backends.b.type: required non-empty string"},
        {R"({"flow_logger": {"backends": {"b": {"enabled": true, "type": "nope"}}}})",
         "flow_logger.backends.b.type: unknown backend type"},
        {R"({"flow_logger": {"backends": {"b": {"enabled": true, "type": "t_unchecked"}}}})",
         "flow_logger.backends.b.type: backend has no parser-only validator"},
        {R"({"flow_logger": {"backends": {"a": {"enabled": true, "type": "t_checked"}, "b": {"enabled": true, "type": "t_checked", "path": "x"}}}})",
         "flow_logger.backends.b.path: too long"},
        {R"({"flow_logger": {"backends": {"b": {"enabled": true, "type": "t_checked", "silent": 1}}}})",
         "flow_logger.backends.b.config: invalid"},
    };
    for (const Case &c : cases) {
        int rc = 0;
        const std::string got = validate(c.text, &rc);
        EXPECT_EQ(got, c.message) << c.text;
        EXPECT_EQ(rc, c.message.empty() ? 0 : -4) << c.text;
    }
    EXPECT_EQ(nv_flowlog_validate_config(nullptr, nullptr, 0), -4) << "no message buffer is fine";
}

TEST(FlowlogConfig, InitTakesTheSettingsAndSkipsBadBackends) {
    nv_backend_register(&kFine);
    struct Case {
        const char *section;
        bool created;
        uint32_t update_ms;
        size_t backends;
        const char *log;
    } cases[] = {
        {R"({"update_interval_sec": 0.5, "backends": {"a": {"enabled": true, "type": "t_fine"}}})", true, 1000, 1,
         "update_interval_sec 0.50 < 1.0 clamped to 1.0"},
        {R"({"update_interval_sec": -1, "backends": {"a": {"enabled": true, "type": "t_fine"}}})", true, 0, 1,
         "update_interval_sec -1.00 is negative, disabling interval logging"},
        {R"({"update_interval_sec": 5000000, "backends": {}})", true, 0, 0, "exceeds max (~49.7 days), disabling"},
        {R"({"update_interval_sec": 2.7})", true, 2000, 0, ""},
        {R"({"backends": [1]})", true, 5000, 0, "nv_flowlog_init: 'backends' must be an object (not array)"},
        {R"({"backends": {"n": {"type": "t_fine"}, "off": {"enabled": false, "type": "nope"}, "x": 3, "ok": {"enabled": true, "type": "t_fine"}}})",
         true, 5000, 1, "nv_flowlog_init: backend 'n' missing 'enabled' field - skipping"},
        {R"({"backends": {"bad": {"enabled": true, "type": "nope"}}})", true, 5000, 0,
         "nv_flowlog_init: failed to add backend 'bad'"},
        {R"({"ring_size": 1000, "backends": {}})", false, 0, 0, "nv_ring_init: size must be power of 2 (got 1000)"},
        {R"({"enabled": false})", false, 0, 0, ""},
        {R"({"enabled": "true"})", false, 0, 0, ""},
    };
    for (const Case &c : cases) {
        Json root = parse(std::string(R"({"flow_logger": )") + c.section + "}");
        ASSERT_NE(root, nullptr) << c.section;
        testing::internal::CaptureStderr();
        nv_flowlog *logger = nv_flowlog_init(root.get());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(logger != nullptr, c.created) << c.section;
        EXPECT_THAT(log, HasSubstr(c.log)) << c.section;
        if (logger == nullptr) continue;
        EXPECT_EQ(nv_flowlog_get_update_interval_ms(logger), c.update_ms) << c.section;
        EXPECT_EQ(logger->backend_count, c.backends) << c.section;
        nv_flowlog_cleanup(logger);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_flowlog_init(parse("{}").get()), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("nv_flowlog_init: 'flow_logger' section not found"));
}

TEST(FlowlogConfig, BackendsTakeTheirConfigurationKeyAsName) {
    nv_backend_register(&kFine);
    Json root = parse(R"({"flow_logger": {"backends": {"archive": {"enabled": true, "type": "t_fine"}}}})");
    nv_flowlog *logger = nv_flowlog_init(root.get());
    ASSERT_NE(logger, nullptr);
    ASSERT_EQ(logger->backend_count, 1u);
    EXPECT_STREQ(logger->backends[0]->name, "archive");
    nv_flowlog_cleanup(logger);
}

TEST(FlowlogLogger, StartNeedsABackendAndRefusesTwice) {
    Json root = parse(R"({"flow_logger": {}})");
    nv_flowlog *logger = nv_flowlog_init(root.get());
    ASSERT_NE(logger, nullptr) << "a missing backends object still makes a logger";
    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_flowlog_start(logger), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("nv_flowlog_start: no backends configured"));
    Script script;
    ASSERT_NE(add_script(logger, &script), nullptr);
    nv_app_registry_init(64);
    EXPECT_EQ(nv_flowlog_start(logger), 0);
    EXPECT_EQ(nv_flowlog_start(logger), -1);
    nv_flowlog_cleanup(logger);
}

/* A logger with one scripted back end, started on the capture clock unless told otherwise. */
struct Harness {
    Script script;
    nv_flowlog *logger = nullptr;
    nv_flowlog_backend *backend = nullptr;

    explicit Harness(nv_flowlog_config config = {1, 256, 16, 1000, 0, -1, 3},
                     int32_t domain = NV_FLOWLOG_CLOCK_CAPTURE) {
        nv_app_registry_init(64); /* the logger thread takes a reader slot, as in the engine */
        logger = nv_flowlog_init_config(&config);
        nv_flowlog_set_clock_domain(logger, domain);
        backend = add_script(logger, &script);
    }
    ~Harness() { nv_flowlog_cleanup(logger); }
    nv_flowlog_stats stats() const {
        nv_flowlog_stats s{};
        nv_flowlog_get_stats(logger, &s);
        return s;
    }
};

std::unique_ptr<nv_flow> make_flow(uint32_t id, uint64_t first_ms) {
    auto flow = std::make_unique<nv_flow>();
    flow->flow_id = id;
    flow->src_ip.version = flow->dst_ip.version = 4;
    flow->first_seen_ms = first_ms;
    flow->last_seen_ms = first_ms;
    return flow;
}

TEST(FlowlogLogger, RecordsFromSeveralThreadsAreAllWrittenInTheirOrder) {
    constexpr int kThreads = 4, kFlows = 50;
    Harness h({1, 4096, 32, 5, 0, -1, kThreads});
    ASSERT_EQ(nv_flowlog_start(h.logger), 0);
    std::vector<std::thread> threads;
    std::atomic<int> queued{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFlows; ++i) {
                auto flow = make_flow(static_cast<uint32_t>(t * 1000 + i), 1000);
                flow->bytes_in = 10;
                queued += nv_flowlog_new_at(h.logger, flow.get(), 1000, static_cast<uint32_t>(t));
                flow->bytes_in = 25;
                flow->last_seen_ms = 2000;
                queued += nv_flowlog_update_at(h.logger, flow.get(), 2000, static_cast<uint32_t>(t));
                flow->bytes_in = 30;
                queued += nv_flowlog_end(h.logger, flow.get(), NV_FLOWLOG_END_TCP_FIN, static_cast<uint32_t>(t));
            }
        });
    for (std::thread &th : threads) th.join();
    nv_flowlog_stop(h.logger);

    EXPECT_EQ(queued.load(), kThreads * kFlows * 3);
    const nv_flowlog_stats s = h.stats();
    EXPECT_EQ(s.records_enqueued, uint64_t{kThreads * kFlows * 3});
    EXPECT_EQ(s.records_written, s.records_enqueued);
    EXPECT_EQ(s.records_dropped, 0u);
    EXPECT_EQ(s.bytes_written, s.records_enqueued * NV_FLOWLOG_RECORD_PAYLOAD_BYTES);

    std::map<uint32_t, std::vector<const nv_flowlog_record *>> by_flow;
    for (const nv_flowlog_record &r : h.script.records) by_flow[r.flow_id].push_back(&r);
    ASSERT_EQ(by_flow.size(), size_t{kThreads * kFlows});
    for (auto &[id, recs] : by_flow) {
        ASSERT_EQ(recs.size(), 3u) << id;
        EXPECT_EQ(recs[0]->type, NV_FLOWLOG_NEW);
        EXPECT_EQ(recs[1]->type, NV_FLOWLOG_UPDATE);
        EXPECT_EQ(recs[2]->type, NV_FLOWLOG_END);
        EXPECT_EQ(recs[1]->interval_bytes_in, 15u) << "since the NEW";
        EXPECT_EQ(recs[1]->interval_start_ts, 1000u);
        EXPECT_EQ(recs[2]->interval_bytes_in, 5u) << "since the UPDATE";
        EXPECT_EQ(recs[2]->log_ts, 2000u) << "the plain END form takes the last-seen time";
        EXPECT_EQ(recs[2]->worker_id, id / 1000);
    }
    for (const nv_flowlog_names &n : h.script.names) EXPECT_STREQ(n.app, "unclassified"); /* application id 0 */
    /* The thread ended with a drain and a flush, in that order, after the last write. */
    ASSERT_GE(h.script.ops.size(), 2u);
    EXPECT_EQ(h.script.ops[h.script.ops.size() - 2], "drain");
    EXPECT_EQ(h.script.ops.back(), "flush");
}

TEST(FlowlogLogger, RecordsAreIgnoredUnlessRunningAndTheMemoFollowsQueuedRecords) {
    Harness h;
    auto flow = make_flow(1, 100);
    EXPECT_EQ(nv_flowlog_new_at(h.logger, flow.get(), 100, 0), 0);
    EXPECT_EQ(nv_flowlog_new_at(nullptr, flow.get(), 100, 0), 0);
    EXPECT_EQ(h.stats().records_dropped, 0u) << "not running: not counted";
    EXPECT_EQ(flow->new_logged, 0);

    ASSERT_EQ(nv_flowlog_start(h.logger), 0);
    EXPECT_EQ(nv_flowlog_new_at(h.logger, nullptr, 100, 0), 0);
    flow->bytes_in = 9;
    flow->pkts_out = 2;
    EXPECT_EQ(nv_flowlog_update_at(h.logger, flow.get(), 150, 0), 1);
    EXPECT_EQ(flow->new_logged, 0) << "only a NEW sets the flag";
    EXPECT_EQ(flow->last_record_ms, 150u);
    EXPECT_EQ(nv_flowlog_new_at(h.logger, flow.get(), 200, 0), 1);
    EXPECT_EQ(flow->new_logged, 1);
    EXPECT_EQ(flow->last_record_ms, 200u);
    EXPECT_EQ(flow->last_record_counts.bytes_in, 9u);
    EXPECT_EQ(flow->last_record_counts.pkts_out, 2u);
    EXPECT_EQ(flow->clock_offset, 1u) << "capture clock: offset 0 latched";
    nv_flowlog_stop(h.logger);
    EXPECT_EQ(h.script.records.size(), 2u);
    EXPECT_EQ(nv_flowlog_new_at(h.logger, flow.get(), 300, 0), 0) << "stopped";
}

TEST(FlowlogLogger, AThreadWithoutARingLosesItsRecordsAndOneWarningSaysSo) {
    Harness h({1, 64, 16, 1000, 0, -1, 0}); /* one ring */
    ASSERT_EQ(nv_flowlog_start(h.logger), 0);
    auto flow = make_flow(1, 100);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_flowlog_new_at(h.logger, flow.get(), 100, 0), 1);
    std::thread other([&] {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(nv_flowlog_update_at(h.logger, flow.get(), 200, 1), 0);
    });
    other.join();
    nv_flowlog_stop(h.logger);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.stats().records_dropped, 3u);
    const std::string warning =
        "FlowLog: all 1 rings are claimed; records from another logging thread are dropped (ring count is undersized)";
    ASSERT_THAT(log, HasSubstr(warning));
    EXPECT_EQ(log.find(warning), log.rfind(warning)) << "once";
}

TEST(FlowlogLogger, AFullRingDropsAndCounts) {
    Harness h({1, 4, 16, 1000, 0, -1, 0});
    ASSERT_EQ(nv_flowlog_start(h.logger), 0);
    h.script.mu.lock(); /* the logger thread stalls in its first write */
    auto flow = make_flow(1, 100);
    int queued = 0;
    for (int i = 0; i < 10; ++i) queued += nv_flowlog_update_at(h.logger, flow.get(), 100 + i, 0);
    h.script.mu.unlock();
    nv_flowlog_stop(h.logger);
    const nv_flowlog_stats s = h.stats();
    EXPECT_LT(queued, 10);
    EXPECT_EQ(s.records_enqueued, uint64_t(queued));
    EXPECT_EQ(s.records_dropped, uint64_t(10 - queued));
    EXPECT_EQ(s.records_written, uint64_t(queued));
}

TEST(FlowlogLogger, NamesAreResolvedPerRecordType) {
    Harness h;
    ASSERT_EQ(nv_flowlog_start(h.logger), 0);
    auto flow = make_flow(1, 100);
    flow->classifier_generation = 12345; /* never published */
    flow->classifiers[0] = 3;
    flow->scores[0] = {5, 1};
    nv_flowlog_new_at(h.logger, flow.get(), 100, 0);
    nv_flowlog_update_at(h.logger, flow.get(), 200, 0);
    nv_flowlog_end_at(h.logger, flow.get(), NV_FLOWLOG_END_TCP_RST, 300, 0);
    nv_flowlog_stop(h.logger);
    ASSERT_EQ(h.script.names.size(), 3u);
    for (const nv_flowlog_names &n : h.script.names) {
        EXPECT_EQ(n.classifier_count, 0);
        EXPECT_EQ(n.classifier_unresolved, 0);
        EXPECT_EQ(n.score_count, 0);
        EXPECT_STREQ(n.base_app, "unclassified"); /* application id 0 */
    }
    EXPECT_EQ(h.stats().classifier_dictionary_misses, 2u) << "NEW carries no policy values to miss";
    EXPECT_EQ(h.script.records[2].classifier_values[0], 3) << "the record keeps the raw values";
}

TEST(FlowlogLogger, ReopenRequestsReachEveryBackend) {
    Harness h;
    Script second;
    add_script(h.logger, &second, "second");
    second.fail_reopen = true;
    ASSERT_EQ(nv_flowlog_start(h.logger), 0);
    testing::internal::CaptureStderr();
    nv_flowlog_reopen(h.logger);
    for (int i = 0; i < 2000 && second.count("reopen") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    nv_flowlog_stop(h.logger);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.script.count("reopen"), 1u);
    EXPECT_EQ(second.count("reopen"), 1u);
    EXPECT_THAT(log, HasSubstr("INFO engine: FlowLog: reopened backend 'scripted'"));
    EXPECT_THAT(log, HasSubstr("WARNING engine: FlowLog: failed to reopen backend 'second': disk full (code 28)"));
    nv_flowlog_reopen(h.logger); /* not running: nothing */
    EXPECT_EQ(h.logger->reopen_request.load(), 0);
}

/* The failure reporter on its own, with a clock the test moves. */
struct Clocked : Harness {
    uint64_t now = 1000 * 1000000000ull;
    Clocked() {
        flowlog_set_clock_for_test(
            logger, [](void *c) { return *static_cast<uint64_t *>(c); }, &now);
    }
    void advance_s(double s) { now += static_cast<uint64_t>(s * 1e9); }
};

TEST(FlowlogFailures, ReportsAreRateLimitedAndCountWhatWasSuppressed) {
    Clocked c;
    nv_flowlog_record record{};
    record.type = NV_FLOWLOG_END;
    record.flow_id = 0x1f;
    c.script.advise_reopen = false;
    testing::internal::CaptureStderr();
    flowlog_report_backend_failure(c.logger, c.backend, &record, true);
    for (int i = 0; i < 5; ++i) {
        c.advance_s(5);
        flowlog_report_backend_failure(c.logger, c.backend, &record, true);
    }
    c.advance_s(5.5);
    flowlog_report_backend_failure(c.logger, c.backend, nullptr, true);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("WARNING engine: FlowLog: backend 'scripted' failed writing END record for "
                               "flow_id=0000001f: disk full (code 28; 0 failures suppressed since last report)"));
    EXPECT_THAT(log, HasSubstr("WARNING engine: FlowLog: backend 'scripted' flush failed: disk full (code 28; 5 "
                               "failures suppressed since last report)"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
    EXPECT_EQ(c.backend->reopen_requested, 0) << "not advised";
}

/* Counting and warning without the logger thread: the rings fill and nothing drains them. */
TEST(FlowlogLogger, DropsAreCountedByKindAndCauseAndWarnedAtMostEvery30Seconds) {
    Clocked c;
    nv_flowlog_cleanup(c.logger);
    const nv_flowlog_config one_small_ring{1, 4, 16, 1000, 0, -1, 0};
    c.logger = nv_flowlog_init_config(&one_small_ring);
    flowlog_set_clock_for_test(
        c.logger, [](void *now) { return *static_cast<uint64_t *>(now); }, &c.now);
    c.logger->running.store(1);
    auto flows = std::vector<std::unique_ptr<nv_flow>>();
    for (uint32_t id = 1; id <= 4; ++id) flows.push_back(make_flow(id, 100));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(nv_flowlog_new_at(c.logger, flows[i].get(), 100, 0), 1);
    EXPECT_EQ(nv_flowlog_has_room(c.logger), 0);
    EXPECT_EQ(nv_flowlog_new_at(c.logger, flows[3].get(), 100, 0), 0);
    EXPECT_EQ(flows[3]->new_logged, 2) << "refused: its UPDATE and END are still offered";
    EXPECT_EQ(nv_flowlog_update_at(c.logger, flows[0].get(), 200, 0), 0);
    EXPECT_EQ(nv_flowlog_end_at(c.logger, flows[0].get(), NV_FLOW_END_TIMEOUT, 300, 0), 0);
    std::thread([&] { EXPECT_EQ(nv_flowlog_update_at(c.logger, flows[1].get(), 200, 1), 0); }).join();

    nv_flowlog_drop_stats d{};
    nv_flowlog_get_drop_stats(c.logger, &d);
    EXPECT_EQ(d.dropped[0][NV_FLOWLOG_DROP_RING_FULL], 1u);
    EXPECT_EQ(d.dropped[1][NV_FLOWLOG_DROP_RING_FULL], 1u);
    EXPECT_EQ(d.dropped[2][NV_FLOWLOG_DROP_RING_FULL], 1u);
    EXPECT_EQ(d.dropped[1][NV_FLOWLOG_DROP_NO_RING], 1u);
    EXPECT_EQ(c.stats().records_dropped, 4u);

    testing::internal::CaptureStderr();
    flowlog_report_drops(c.logger, false);
    c.advance_s(10);
    EXPECT_EQ(nv_flowlog_end_at(c.logger, flows[1].get(), NV_FLOW_END_TIMEOUT, 300, 0), 0);
    flowlog_report_drops(c.logger, false); /* within 30 s: held back */
    c.advance_s(21);
    flowlog_report_drops(c.logger, false);
    flowlog_report_drops(c.logger, false); /* nothing new */
    EXPECT_EQ(nv_flowlog_end_at(c.logger, flows[2].get(), NV_FLOW_END_TIMEOUT, 300, 0), 0);
    flowlog_report_drops(c.logger, true); /* stopping: at once */
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("WARNING engine: FlowLog: 4 records dropped since the last report: NEW 1, UPDATE 2, "
                               "END 1 (ring full 3, no ring for the producing thread 1); 4 dropped in all\n"));
    EXPECT_THAT(log, HasSubstr("FlowLog: 1 records dropped since the last report: NEW 0, UPDATE 0, END 1 (ring full "
                               "1, no ring for the producing thread 0); 5 dropped in all\n"));
    EXPECT_THAT(log, HasSubstr("FlowLog: 1 records dropped since the last report: NEW 0, UPDATE 0, END 1 (ring full "
                               "1, no ring for the producing thread 0); 6 dropped in all\n"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
    c.logger->running.store(0);
}

TEST(FlowlogFailures, FailuresHeldBackByTheRateLimitAreReportedAtStop) {
    Clocked c; /* the clock stands still: after the first report every failure is held back */
    c.script.fail_writes = true;
    c.script.advise_reopen = false;
    ASSERT_EQ(nv_flowlog_start(c.logger), 0);
    testing::internal::CaptureStderr();
    auto flow = make_flow(1, 100);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(nv_flowlog_update_at(c.logger, flow.get(), 100 + i, 0), 1);
    nv_flowlog_stop(c.logger);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.stats().write_errors, 5u);
    EXPECT_THAT(log, HasSubstr("FlowLog: backend 'scripted' failed writing UPDATE record for flow_id=00000001: disk "
                               "full (code 28; 0 failures suppressed since last report)"));
    EXPECT_THAT(log,
                HasSubstr("WARNING engine: FlowLog: backend 'scripted' failed 4 more times since its last report"));
}

TEST(FlowlogFailures, AutomaticReopensBackOffToAMinute) {
    Clocked c;
    testing::internal::CaptureStderr();
    std::vector<uint64_t> gaps_s;
    for (int i = 0; i < 9; ++i) {
        flowlog_report_backend_failure(c.logger, c.backend, nullptr, true);
        ASSERT_EQ(c.backend->reopen_requested, 1) << i;
        c.backend->reopen_requested = 0;
        gaps_s.push_back((c.backend->next_reopen_ns - c.now) / 1000000000ull);
        /* Failures before the retry time schedule nothing new. */
        c.advance_s(0.5);
        flowlog_report_backend_failure(c.logger, c.backend, nullptr, true);
        EXPECT_EQ(c.backend->reopen_requested, 0) << i;
        c.now = c.backend->next_reopen_ns;
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gaps_s, (std::vector<uint64_t>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
    EXPECT_THAT(log, HasSubstr("(code 28, storage class, reopen advised; "));
    EXPECT_THAT(log, HasSubstr("INFO engine: FlowLog: scheduling automatic reopen of backend 'scripted' (next retry in "
                               "1000 ms)"));
    EXPECT_THAT(log, HasSubstr("(next retry in 60000 ms)"));

    /* Without permission (the final flush) nothing is scheduled. */
    c.now += 3600ull * 1000000000ull;
    flowlog_report_backend_failure(c.logger, c.backend, nullptr, false);
    EXPECT_EQ(c.backend->reopen_requested, 0);
}

TEST(FlowlogFailures, AFailingBackendIsReopenedByTheThreadAndRecoversAfterAGoodFlush) {
    Clocked c;
    c.script.fail_writes = true;
    nv_flowlog_config fast{1, 64, 16, 0, 0, -1, 0};
    c.logger->config = fast; /* flush every round */
    testing::internal::CaptureStderr();
    ASSERT_EQ(nv_flowlog_start(c.logger), 0);
    auto flow = make_flow(1, 100);
    nv_flowlog_new_at(c.logger, flow.get(), 100, 0);
    for (int i = 0; i < 2000 && c.script.count("reopen") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(c.script.count("reopen"), 1u);
    {
        std::lock_guard<std::mutex> lock(c.script.mu);
        c.script.fail_writes = false;
    }
    nv_flowlog_new_at(c.logger, flow.get(), 200, 0);
    for (int i = 0; i < 2000 && c.stats().records_written == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const size_t flushes = c.script.count("flush");
    for (int i = 0; i < 2000 && c.script.count("flush") < flushes + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    nv_flowlog_stop(c.logger);
    testing::internal::GetCapturedStderr();
    const nv_flowlog_stats s = c.stats();
    EXPECT_EQ(s.write_errors, 1u);
    EXPECT_EQ(s.records_written, 1u);
    EXPECT_EQ(c.backend->last_report_ns, 0u) << "a good write then a good flush clear the failure memo";
    EXPECT_EQ(c.backend->reopen_backoff_ns, 0u);
}

TEST(FlowlogClock, SmallStepsAreIgnoredAndFlowsKeepTheirFirstOffset) {
    Harness h({1, 64, 16, 1000, 0, -1, 0}, NV_FLOWLOG_CLOCK_MONOTONIC);
    int64_t offset = 0;
    EXPECT_EQ(nv_flowlog_realtime_offset_ms(h.logger, &offset), 0) << "nothing published yet";
    auto early = make_flow(1, 100), late = make_flow(2, 100);
    EXPECT_EQ(nv_flowlog_test_publish_offset(h.logger, 1000000), 1);
    EXPECT_EQ(nv_flowlog_test_select_offset(h.logger, early.get()), 1000000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_flowlog_test_publish_offset(h.logger, 1000040), 1);
    EXPECT_EQ(nv_flowlog_realtime_offset_ms(h.logger, &offset), 1);
    EXPECT_EQ(offset, 1000000) << "40 ms is no step";
    EXPECT_EQ(nv_flowlog_test_publish_offset(h.logger, 1002000), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("INFO engine: FlowLog: wall clock stepped by 2000 ms; re-anchoring newly logged flows"));
    EXPECT_EQ(nv_flowlog_test_select_offset(h.logger, early.get()), 1000000);
    EXPECT_EQ(nv_flowlog_test_select_offset(h.logger, late.get()), 1002000);
    EXPECT_EQ(nv_flowlog_test_publish_offset(h.logger, int64_t{1} << 62), 0) << "not latchable";
    nv_flowlog_stats s{};
    nv_flowlog_get_stats(h.logger, &s);
    EXPECT_EQ(s.clock_bridge_refreshes, 3u);
    EXPECT_EQ(s.clock_steps, 1u);

    /* Records of the early flow keep its time base. */
    ASSERT_EQ(nv_flowlog_start(h.logger), 0);
    nv_flowlog_update_at(h.logger, early.get(), 500, 0);
    nv_flowlog_stop(h.logger);
    ASSERT_EQ(h.script.records.size(), 1u);
    EXPECT_EQ(h.script.records[0].log_ts, 1000500u);
}

TEST(FlowlogClock, NegativeOffsetsLatchAndOtherDomainsUseNone) {
    Harness mono({1, 64, 16, 1000, 0, -1, 0}, NV_FLOWLOG_CLOCK_MONOTONIC);
    auto flow = make_flow(1, 100);
    nv_flowlog_test_publish_offset(mono.logger, -5000);
    EXPECT_EQ(nv_flowlog_test_select_offset(mono.logger, flow.get()), -5000);

    Harness capture;
    auto other = make_flow(2, 100);
    EXPECT_EQ(nv_flowlog_test_publish_offset(capture.logger, 7), 0);
    EXPECT_EQ(nv_flowlog_test_select_offset(capture.logger, other.get()), 0);
    int64_t offset = 0;
    EXPECT_EQ(nv_flowlog_realtime_offset_ms(capture.logger, &offset), 0);
    EXPECT_EQ(nv_flowlog_get_clock_domain(capture.logger), NV_FLOWLOG_CLOCK_CAPTURE);
}

TEST(FlowlogClock, SampledOffsetMatchesTheClocks) {
    int64_t offset = 0;
    ASSERT_EQ(nv_flowlog_live_clock_offset(&offset), 1);
    timespec wall{}, mono{};
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const int64_t expected = (wall.tv_sec - mono.tv_sec) * 1000 + (wall.tv_nsec - mono.tv_nsec) / 1000000;
    EXPECT_NEAR(static_cast<double>(offset), static_cast<double>(expected), 5.0);
    EXPECT_EQ(nv_flowlog_live_clock_offset(nullptr), 0);
}

TEST(FlowlogLogger, StatisticsPrintoutAndReset) {
    Harness h;
    ASSERT_EQ(nv_flowlog_start(h.logger), 0);
    auto flow = make_flow(1, 100);
    nv_flowlog_new_at(h.logger, flow.get(), 100, 0);
    nv_flowlog_stop(h.logger);
    testing::internal::CaptureStdout();
    nv_flowlog_print_stats(h.logger);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("\n=== Flow Logger Statistics ===\n  Records enqueued:  1\n  Records dropped:   0\n"
                               "  Records written:   1\n"));
    EXPECT_THAT(out, HasSubstr("  SPSC rings:        4\n  Ring[0] fill:      0 / 256\n"));
    EXPECT_THAT(out, HasSubstr("  Backend 'scripted': 1 written, 0 failed"));
    EXPECT_THAT(out, HasSubstr("  Records dropped by kind:  NEW 0, UPDATE 0, END 0\n"
                               "  Records dropped by cause: ring full 0, no ring for the producing thread 0\n"));
    nv_flowlog_reset_stats(h.logger);
    nv_flowlog_stats s{};
    nv_flowlog_get_stats(h.logger, &s);
    EXPECT_EQ(s.records_enqueued + s.records_written + s.bytes_written, 0u);
}

TEST(FlowlogLogger, TheProcessWideInstanceIsClearedByCleanup) {
    auto *h = new Harness;
    nv_flowlog_set_instance(h->logger);
    EXPECT_EQ(nv_flowlog_get_instance(), h->logger);
    delete h;
    EXPECT_EQ(nv_flowlog_get_instance(), nullptr);
    EXPECT_EQ(nv_flowlog_get_update_interval_ms(nullptr), 0u);
}

} /* namespace */
