#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "nv/nv_plugin_runtime.h"
#include "nv/nv_rt.h"
#include "plugin_runtime_support.h"

using namespace std::chrono_literals;

namespace {

using ReaderEpoch = PluginRuntimeTest;

TEST_F(ReaderEpoch, BurstRefusedUntilWorkerImageAndAdmissionAreReady) {
    struct Case {
        const char *what;
        uint32_t worker;
        bool initialized, published, admitted;
    };
    const Case cases[] = {
        {"worker above 15", 16, true, true, true},
        {"worker without thread initialisation", 1, false, true, true},
        {"before the first image", 0, true, false, true},
        {"control admission closed", 0, true, true, false},
    };
    int image = 0;
    for (const Case &c : cases) {
        reset_plugin_runtime();
        if (c.worker < NV_RUNTIME_WORKER_READERS) {
            ASSERT_EQ(runtime_worker_reader_claim(c.worker), 0);
            g_runtime_worker_initialized[c.worker].store(c.initialized);
        }
        if (c.published) {
            g_active_runtime_snapshot.store(reinterpret_cast<nv_runtime_snapshot *>(&image));
            g_runtime_first_image_published.store(true);
        }
        g_runtime_control_admission_open.store(c.admitted);
        EXPECT_EQ(nv_plugin_runtime_callback_sources_admitted(), c.published && c.admitted) << c.what;
        EXPECT_EQ(nv_plugin_runtime_worker_burst_begin(c.worker), -1) << c.what;
        EXPECT_EQ(nv_plugin_runtime_reader_is_active(), 0) << c.what;
    }
}

TEST_F(ReaderEpoch, BurstAcquiresImageAndReportsItsPosition) {
    int image = 0;
    start_worker(3);
    publish_image(&image);

    nv_set_thread_worker_id(5);
    EXPECT_EQ(nv_plugin_runtime_callback_reader_slot(), 5u);
    nv_clear_thread_worker_id();
    EXPECT_EQ(nv_plugin_runtime_callback_reader_slot(), 16u);
    EXPECT_EQ(nv_plugin_runtime_pcap_reader_is_offline_on_current_thread(), 0); /* position 0 is not ours */

    ASSERT_EQ(nv_plugin_runtime_worker_burst_begin(3), 0);
    EXPECT_EQ(nv_plugin_runtime_reader_is_active(), 1);
    EXPECT_EQ(nv_plugin_runtime_callback_reader_slot(), 3u);
    EXPECT_EQ(g_tls_runtime_snapshot, reinterpret_cast<nv_runtime_snapshot *>(&image));
    EXPECT_EQ(g_runtime_readers[3].online.load(), 1);
    nv_plugin_runtime_worker_burst_end(3);

    EXPECT_EQ(nv_plugin_runtime_reader_is_active(), 0);
    EXPECT_EQ(g_tls_runtime_reader_slot, -1);
    EXPECT_EQ(g_runtime_readers[3].online.load(), 0);
}

TEST_F(ReaderEpoch, CaptureReaderIsOfflineOnlyBetweenBurstsOnItsOwnThread) {
    int image = 0;
    start_worker(0);
    publish_image(&image);
    EXPECT_EQ(nv_plugin_runtime_pcap_reader_is_offline_on_current_thread(), 1);
    ASSERT_EQ(nv_plugin_runtime_worker_burst_begin(0), 0);
    EXPECT_EQ(nv_plugin_runtime_pcap_reader_is_offline_on_current_thread(), 0);
    nv_plugin_runtime_worker_burst_end(0);
    std::thread([] { EXPECT_EQ(nv_plugin_runtime_pcap_reader_is_offline_on_current_thread(), 0); }).join();
    nv_plugin_runtime_worker_reader_unregister(0);
    EXPECT_EQ(nv_plugin_runtime_pcap_reader_is_offline_on_current_thread(), 0);
}

TEST_F(ReaderEpoch, NonWorkerScopesUseTheirPositions) {
    int image = 0;
    ASSERT_EQ(nv_plugin_runtime_metrics_begin(), -1); /* position 18 not registered yet */
    ASSERT_EQ(runtime_register_nonworker_readers(), 0);
    EXPECT_EQ(runtime_register_nonworker_readers(), -1);
    publish_image(&image);

    const std::pair<std::function<int()>, std::function<void()>> scopes[] = {
        {nv_plugin_runtime_lifecycle_begin, nv_plugin_runtime_lifecycle_end},
        {nv_plugin_runtime_control_begin, nv_plugin_runtime_control_end},
        {nv_plugin_runtime_metrics_begin, nv_plugin_runtime_metrics_end},
    };
    uint32_t position = NV_RUNTIME_READER_LIFECYCLE;
    for (const auto &[begin, end] : scopes) {
        ASSERT_EQ(begin(), 0);
        EXPECT_EQ(nv_plugin_runtime_callback_reader_slot(), position);
        EXPECT_EQ(g_runtime_readers[position].online.load(), 1);
        end();
        EXPECT_EQ(g_runtime_readers[position].online.load(), 0);
        position++;
    }
    runtime_readers_check_quiet();
    runtime_release_nonworker_readers();
    EXPECT_EQ(g_runtime_readers[NV_RUNTIME_READER_RECLAIM].registered.load(), 0);
}

TEST_F(ReaderEpoch, WorkerClaimStaysWithItsFirstThread) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<int> claimed;
    std::thread owner([&] {
        claimed.set_value(runtime_worker_reader_claim(4));
        released.wait();
    });
    ASSERT_EQ(claimed.get_future().get(), 0);
    EXPECT_EQ(runtime_worker_reader_claim(4), -1); /* registered to the other thread */
    nv_plugin_runtime_worker_reader_unregister(4);
    EXPECT_EQ(runtime_worker_reader_claim(4), -1); /* claimed before by the other thread */
    EXPECT_EQ(runtime_worker_reader_claim(16), -1);
    release.set_value();
    owner.join();
}

TEST_F(ReaderEpoch, GraceWaitsOnlyForSectionsOpenBeforeIt) {
    int image = 0;
    publish_image(&image);
    runtime_grace_period(); /* every position offline: returns at once */

    std::promise<void> first_in, first_out, late_in, late_out;
    std::thread first([&] {
        start_worker(1);
        ASSERT_EQ(nv_plugin_runtime_worker_burst_begin(1), 0);
        first_in.set_value();
        first_out.get_future().wait();
        nv_plugin_runtime_worker_burst_end(1);
    });
    first_in.get_future().wait();

    const uint64_t epoch = g_runtime_reader_epoch.load();
    auto grace = std::async(std::launch::async, [] { runtime_grace_period(); });
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (g_runtime_reader_epoch.load() == epoch && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_NE(g_runtime_reader_epoch.load(), epoch) << "grace never began";
    EXPECT_EQ(grace.wait_for(50ms), std::future_status::timeout) << "grace passed a worker still in its burst";

    /* A burst that starts after the grace began holds nothing published before it. */
    std::thread late([&] {
        start_worker(2);
        ASSERT_EQ(nv_plugin_runtime_worker_burst_begin(2), 0);
        late_in.set_value();
        late_out.get_future().wait();
        nv_plugin_runtime_worker_burst_end(2);
    });
    late_in.get_future().wait();
    first_out.set_value();
    EXPECT_EQ(grace.wait_for(10s), std::future_status::ready) << "grace waited for a burst that began after it";
    late_out.set_value();
    first.join();
    late.join();
}

TEST_F(ReaderEpoch, ProtocolViolationsAbortWithTheirReason) {
    static int image = 0;
    struct Case {
        std::function<void()> run;
        const char *reason;
    };
    auto runtime_running = [] {
        ASSERT_EQ(runtime_register_nonworker_readers(), 0);
        start_worker(0);
        publish_image(&image);
    };
    const Case cases[] = {
        {[] { nv_plugin_runtime_reader_enter(20); }, "invalid dispatch reader slot"},
        {[&] {
             runtime_running();
             nv_plugin_runtime_reader_enter(0);
             nv_plugin_runtime_reader_enter(17);
         },
         "nested dispatch reader entry"},
        {[&] {
             runtime_running();
             nv_plugin_runtime_worker_burst_begin(0);
             nv_plugin_runtime_lifecycle_begin();
         },
         "nested lifecycle dispatch reader entry"},
        {[&] {
             runtime_running();
             nv_plugin_runtime_lifecycle_begin();
             nv_plugin_runtime_control_begin();
         },
         "nested control dispatch reader entry"},
        {[&] {
             runtime_running();
             nv_plugin_runtime_control_begin();
             nv_plugin_runtime_metrics_begin();
         },
         "nested metrics dispatch reader entry"},
        {[&] {
             runtime_running();
             nv_plugin_runtime_reader_enter(5);
         },
         "unregistered dispatch reader"},
        {[&] {
             runtime_running();
             std::thread([] { runtime_worker_reader_claim(6); }).join();
             g_runtime_worker_initialized[6].store(true);
             nv_plugin_runtime_worker_burst_begin(6);
         },
         "dispatch reader thread identity changed"},
        {[] {
             ASSERT_EQ(runtime_register_nonworker_readers(), 0);
             nv_plugin_runtime_control_begin();
         },
         "dispatch reader acquired no image"},
        {[] { nv_plugin_runtime_reader_exit(3); }, "mismatched dispatch reader exit"},
        {[&] {
             runtime_running();
             nv_plugin_runtime_reader_enter(16);
             nv_plugin_runtime_reader_exit(20);
         },
         "mismatched dispatch reader exit"},
        {[&] {
             runtime_running();
             nv_plugin_runtime_lifecycle_begin();
             nv_plugin_runtime_control_end();
         },
         "mismatched outer dispatch reader exit"},
        {[&] {
             runtime_running();
             nv_plugin_runtime_lifecycle_begin();
             nv_plugin_runtime_metrics_end();
         },
         "mismatched metrics dispatch reader exit"},
        {[&] {
             runtime_running();
             nv_plugin_runtime_worker_burst_begin(0);
             runtime_grace_period();
         },
         "publisher attempted a grace from a dispatch reader"},
        {[&] {
             runtime_running();
             nv_plugin_runtime_control_begin();
             nv_runtime_worker_packet_grace_internal(&image);
         },
         "publisher attempted a worker grace from a dispatch reader"},
        {[] { nv_runtime_worker_packet_grace_internal(&image); }, "worker grace without the live producer capability"},
        {[] {
             std::thread([] { ASSERT_EQ(runtime_register_nonworker_readers(), 0); }).join();
             runtime_release_nonworker_readers();
         },
         "non-worker dispatch reader cleanup changed thread"},
        {[&] {
             runtime_running();
             runtime_readers_check_quiet();
         },
         "dispatch source remained live at cleanup"},
        {[&] {
             runtime_running();
             nv_plugin_runtime_worker_reader_unregister(0);
             nv_plugin_runtime_reader_enter(16);
             runtime_readers_check_quiet();
         },
         "dispatch source remained live at cleanup"},
    };
    for (const Case &c : cases) EXPECT_DEATH(c.run(), violation_line(c.reason)) << c.reason;
}

/* ---- Control commands, against a small image and view of our own layout ---- */

struct FakeRecord {
    char name[64];
    int tag;
};
struct FakeImage {
    uint32_t count;
    FakeRecord records[70];
    nv_plugin_entry *owners[70];
};
struct FakeView {
    FakeRecord records[64];
    uint32_t count;
    int held;
};

const FakeImage *as_image(const nv_runtime_snapshot *image) { return reinterpret_cast<const FakeImage *>(image); }

const runtime_command_access kFakeAccess = {
    [](const nv_runtime_snapshot *image) { return as_image(image)->count; },
    [](const nv_runtime_snapshot *image, uint32_t i) -> const char * { return as_image(image)->records[i].name; },
    [](const nv_runtime_snapshot *image, uint32_t i) { return as_image(image)->owners[i]; },
    [](void *dst, const nv_runtime_snapshot *image, uint32_t i) {
        std::memcpy(dst, &as_image(image)->records[i], sizeof(FakeRecord));
    },
    [](void *view, uint32_t i) -> void * { return &static_cast<FakeView *>(view)->records[i]; },
    [](void *view, uint32_t count, int held) {
        auto *v = static_cast<FakeView *>(view);
        if (count == 0) std::memset(v->records, 0, sizeof v->records);
        v->count = count;
        v->held = held;
    },
};

class ControlCommands : public PluginRuntimeTest {
protected:
    void SetUp() override {
        PluginRuntimeTest::SetUp();
        image_.count = 3;
        const char *names[] = {"show flows", "show plugins", "reload"};
        for (uint32_t i = 0; i < 3; i++) {
            std::strcpy(image_.records[i].name, names[i]);
            image_.records[i].tag = static_cast<int>(i) + 10;
        }
        image_.owners[2] = reinterpret_cast<nv_plugin_entry *>(&owner_);
        ASSERT_EQ(runtime_register_nonworker_readers(), 0);
        publish_image(&image_);
        runtime_set_command_access(&kFakeAccess);
    }
    /* A view with leftovers, to see what each call clears. */
    FakeView dirty_view() {
        FakeView view{};
        view.count = 7;
        view.held = 1;
        view.records[0].tag = 99;
        return view;
    }

    FakeImage image_{};
    int owner_ = 0;
};

TEST_F(ControlCommands, OneCommandAtATime) {
    FakeView view = dirty_view();
    FakeRecord record{};
    nv_plugin_entry *owner = nullptr;
    ASSERT_EQ(nv_plugin_runtime_control_command_copy(&view, "reload", &record, &owner), 0);
    EXPECT_EQ(record.tag, 12);
    EXPECT_EQ(owner, reinterpret_cast<nv_plugin_entry *>(&owner_));
    EXPECT_EQ(view.count, 3u);
    EXPECT_EQ(view.held, 1);
    EXPECT_STREQ(view.records[1].name, "show plugins");
    EXPECT_EQ(g_runtime_control_callbacks_inflight.load(), 1u);
    EXPECT_EQ(g_runtime_readers[NV_RUNTIME_READER_CONTROL].online.load(), 0); /* section closed again */

    FakeView second = dirty_view();
    EXPECT_EQ(nv_plugin_runtime_control_command_copy(&second, "show flows", &record, &owner), -1);
    EXPECT_EQ(second.count, 0u);
    EXPECT_EQ(second.held, 0);
    EXPECT_EQ(second.records[0].tag, 0);

    nv_plugin_runtime_control_command_done();
    EXPECT_EQ(g_runtime_control_callbacks_inflight.load(), 0u);
    ASSERT_EQ(nv_plugin_runtime_control_command_copy(&second, "show flows", &record, &owner), 0);
    EXPECT_EQ(record.tag, 10);
    EXPECT_EQ(owner, nullptr); /* an engine command */
    nv_plugin_runtime_control_command_done();
}

TEST_F(ControlCommands, RefusalsLeaveAnEmptyViewAndNoCallInFlight) {
    FakeRecord record{};
    nv_plugin_entry *owner = nullptr;
    struct Case {
        const char *what;
        const char *name;
        bool record, owner, admitted;
    };
    const Case cases[] = {
        {"unknown name", "show nothing", true, true, true}, {"empty name", "", true, true, true},
        {"null name", nullptr, true, true, true},           {"null record", "reload", false, true, true},
        {"null owner", "reload", true, false, true},        {"admission closed", "reload", true, true, false},
    };
    for (const Case &c : cases) {
        g_runtime_control_admission_open.store(c.admitted);
        FakeView view = dirty_view();
        EXPECT_EQ(nv_plugin_runtime_control_command_copy(&view, c.name, c.record ? &record : nullptr,
                                                         c.owner ? &owner : nullptr),
                  -1)
            << c.what;
        EXPECT_EQ(view.count, 0u) << c.what;
        EXPECT_EQ(view.held, 0) << c.what;
        EXPECT_EQ(g_runtime_control_callbacks_inflight.load(), 0u) << c.what;
    }
    EXPECT_EQ(nv_plugin_runtime_control_command_copy(nullptr, "reload", &record, &owner), -1);
}

TEST_F(ControlCommands, BoundAndAccountingViolationsAbort) {
    FakeView view{};
    FakeRecord record{};
    nv_plugin_entry *owner = nullptr;
    EXPECT_DEATH(
        {
            image_.count = 65;
            nv_plugin_runtime_control_command_copy(&view, "reload", &record, &owner);
        },
        violation_line("dispatch command view exceeded its fixed bound"));
    EXPECT_DEATH(nv_plugin_runtime_control_command_done(), violation_line("control callback accounting underflow"));
}

/* ---- Stress: readers never see an object the writer freed ---- */

constexpr uint64_t kLive = 0x11ce11ce11ce11ceULL;
constexpr uint64_t kPoison = 0xdeaddeaddeaddeadULL;

struct Published {
    uint64_t magic[8];
};

Published *new_published() {
    auto *p = new Published;
    for (uint64_t &m : p->magic) m = kLive;
    return p;
}

bool looks_live(const nv_runtime_snapshot *image) {
    const auto *p = reinterpret_cast<const Published *>(image);
    for (uint64_t m : p->magic)
        if (m != kLive) return false;
    return true;
}

TEST_F(ReaderEpoch, StressWritersFreeOnlyAfterGrace) {
    constexpr uint32_t kWorkers = 4;
    const auto deadline = std::chrono::steady_clock::now() + 700ms;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sections{0}, stale{0};
    publish_image(new_published());

    auto check_section = [&] {
        for (int k = 0; k < 4; k++)
            if (!looks_live(g_tls_runtime_snapshot)) stale++;
        sections++;
    };
    std::vector<std::thread> readers;
    for (uint32_t w = 0; w < kWorkers; w++) {
        readers.emplace_back([&, w] {
            start_worker(w);
            while (!stop.load()) {
                if (nv_plugin_runtime_worker_burst_begin(w) != 0) continue;
                check_section();
                nv_plugin_runtime_worker_burst_end(w);
            }
        });
    }
    readers.emplace_back([&] {
        ASSERT_EQ(runtime_register_nonworker_readers(), 0);
        while (!stop.load()) {
            nv_plugin_runtime_lifecycle_begin();
            check_section();
            nv_plugin_runtime_lifecycle_end();
            nv_plugin_runtime_control_begin();
            check_section();
            nv_plugin_runtime_control_end();
            ASSERT_EQ(nv_plugin_runtime_metrics_begin(), 0);
            check_section();
            nv_plugin_runtime_metrics_end();
        }
    });

    uint64_t publications = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        nv_runtime_snapshot *old =
            g_active_runtime_snapshot.exchange(reinterpret_cast<nv_runtime_snapshot *>(new_published()));
        runtime_grace_period();
        auto *p = reinterpret_cast<Published *>(old);
        for (uint64_t &m : p->magic) m = kPoison;
        delete p;
        publications++;
    }
    stop = true;
    for (std::thread &t : readers) t.join();
    delete reinterpret_cast<Published *>(g_active_runtime_snapshot.load());

    EXPECT_EQ(stale.load(), 0u);
    EXPECT_GT(sections.load(), 0u);
    EXPECT_GT(publications, 0u);
}

} /* namespace */
