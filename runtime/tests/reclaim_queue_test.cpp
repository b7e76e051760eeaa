#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "nv/nv_plugin_runtime.h"
#include "nv/nv_reclaim.h"
#include "plugin_runtime_support.h"
#include "support/text_shape.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kCapacity = NV_RECLAIM_QUEUE_CAPACITY;

/* Objects are indexes into one array; each free records which object went, in order. */
std::vector<uint32_t> g_freed;
void record_free(void *object) { g_freed.push_back(*static_cast<uint32_t *>(object)); }

class ReclaimQueue : public PluginRuntimeTest {
protected:
    void SetUp() override {
        PluginRuntimeTest::SetUp();
        g_freed.clear();
        objects_.resize(2 * kCapacity);
        for (uint32_t i = 0; i < objects_.size(); i++) objects_[i] = i;
        ASSERT_EQ(nv_reclaim_queue_init(), 0);
    }
    void TearDown() override {
        nv_reclaim_queue_cleanup();
        PluginRuntimeTest::TearDown();
    }
    /* Queues objects [first, first + count); all must be accepted. */
    void enqueue(uint32_t first, uint32_t count) {
        for (uint32_t i = first; i < first + count; i++)
            ASSERT_EQ(nv_reclaim_enqueue(&objects_[i], record_free, nullptr), 1) << i;
    }
    /* Freed objects are exactly [first, first + count), in that order. */
    void expect_freed_in_order(uint32_t first, uint32_t count) {
        ASSERT_EQ(g_freed.size(), count);
        for (uint32_t i = 0; i < count; i++) ASSERT_EQ(g_freed[i], first + i);
    }

    std::vector<uint32_t> objects_;
};

TEST_F(ReclaimQueue, InitLogsOnceAndCleanupDisables) {
    nv_reclaim_queue_cleanup();
    EXPECT_EQ(nv_reclaim_queue_enabled(), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(nv_reclaim_queue_init(), 0);
    ASSERT_EQ(nv_reclaim_queue_init(), 0); /* already enabled */
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(nvtest::matches_shape(
        log, "[####-##-## ##:##:##.###] INFO engine: Deferred reclaim queue enabled (capacity=16384)\n"))
        << log;
    EXPECT_EQ(nv_reclaim_queue_enabled(), 1);
}

TEST_F(ReclaimQueue, FullRingRefusesAndCountsUntilADrainMakesRoom) {
    enqueue(0, kCapacity);
    EXPECT_EQ(nv_reclaim_queue_depth(), kCapacity);
    EXPECT_EQ(nv_reclaim_enqueue(&objects_[kCapacity], record_free, nullptr), 0);
    EXPECT_EQ(nv_reclaim_dropped_total(), 1u);
    EXPECT_TRUE(g_freed.empty()); /* the refused object stays with the caller */

    EXPECT_EQ(nv_reclaim_drain(1), 1u);
    expect_freed_in_order(0, 1);
    EXPECT_EQ(nv_reclaim_enqueue(&objects_[kCapacity], record_free, nullptr), 1);
    EXPECT_EQ(nv_reclaim_queue_depth(), kCapacity);

    /* The slot handed back one lap later carries the newest entry: order holds across the wrap. */
    g_freed.clear();
    EXPECT_EQ(nv_reclaim_drain_all(UINT32_MAX), kCapacity);
    expect_freed_in_order(1, kCapacity);
    EXPECT_EQ(nv_reclaim_queue_depth(), 0u);
}

TEST_F(ReclaimQueue, DrainStopsAtItsMaximumAndCloseDrainsInBatches) {
    enqueue(0, 3000);
    EXPECT_EQ(nv_reclaim_drain(0), 0u);
    EXPECT_EQ(nv_reclaim_drain(1024), 1024u);
    EXPECT_EQ(nv_reclaim_queue_depth(), 3000u - 1024u);
    enqueue(3000, 1024);

    EXPECT_EQ(nv_reclaim_queue_close_admission_and_drain(), 952u); /* 1024 + 1024 + 952 */
    expect_freed_in_order(0, 4024);
    EXPECT_EQ(nv_reclaim_queue_depth(), 0u);
}

TEST_F(ReclaimQueue, ClosedQueueRefusesWithoutCountingUntilReopened) {
    nv_reclaim_queue_close_admission_and_drain();
    EXPECT_EQ(nv_reclaim_enqueue(&objects_[0], record_free, nullptr), 0);
    EXPECT_EQ(nv_reclaim_dropped_total(), 0u);
    EXPECT_EQ(nv_reclaim_queue_depth(), 0u);
    nv_reclaim_queue_open_admission();
    EXPECT_EQ(nv_reclaim_enqueue(&objects_[0], record_free, nullptr), 1);

    /* Nothing to hand over is accepted without queuing anything. */
    EXPECT_EQ(nv_reclaim_enqueue(nullptr, record_free, nullptr), 1);
    EXPECT_EQ(nv_reclaim_enqueue(&objects_[1], nullptr, nullptr), 1);
    EXPECT_EQ(nv_reclaim_queue_depth(), 1u);
}

TEST_F(ReclaimQueue, CleanupFreesEverythingAndLaterHandOversAreRefused) {
    enqueue(0, 5000);
    nv_reclaim_queue_cleanup();
    expect_freed_in_order(0, 5000);
    EXPECT_EQ(nv_reclaim_queue_enabled(), 0);
    EXPECT_EQ(nv_reclaim_enqueue(&objects_[1], record_free, nullptr), 0);
    EXPECT_EQ(nv_reclaim_drain(10), 0u);
    EXPECT_EQ(nv_reclaim_queue_depth(), 0u);
    nv_reclaim_queue_open_admission(); /* a disabled queue stays closed */
    EXPECT_EQ(nv_reclaim_enqueue(&objects_[1], record_free, nullptr), 0);
    EXPECT_EQ(g_freed.size(), 5000u);
}

TEST_F(ReclaimQueue, CleanupOfAFullRingFreesEveryEntry) {
    enqueue(0, kCapacity);
    nv_reclaim_queue_cleanup();
    expect_freed_in_order(0, kCapacity);
}

void enqueue_another(void *object) {
    record_free(object);
    static uint32_t chained = 777;
    EXPECT_EQ(nv_reclaim_enqueue(&chained, record_free, nullptr), 1);
}

TEST_F(ReclaimQueue, FreeFunctionMayEnqueue) {
    ASSERT_EQ(nv_reclaim_enqueue(&objects_[5], enqueue_another, nullptr), 1);
    EXPECT_EQ(nv_reclaim_drain(10), 2u);
    EXPECT_EQ(g_freed, (std::vector<uint32_t>{5, 777}));
}

struct FreeContext {
    nv_plugin_entry *plugin;
    uint32_t reader_slot;
    int reader_active;
};
FreeContext g_seen;
void observe_free(void *) {
    g_seen = {nv_runtime_current_plugin(), nv_plugin_runtime_callback_reader_slot(),
              nv_plugin_runtime_reader_is_active()};
}

TEST_F(ReclaimQueue, FreeRunsAsItsPluginOnTheReclaimReader) {
    static int image, entry;
    auto *plugin = reinterpret_cast<nv_plugin_entry *>(&entry);
    ASSERT_EQ(runtime_register_nonworker_readers(), 0);
    publish_image(&image);
    ASSERT_EQ(nv_reclaim_enqueue(&objects_[0], observe_free, plugin), 1);
    EXPECT_EQ(nv_reclaim_drain(1), 1u);
    EXPECT_EQ(g_seen.plugin, plugin);
    EXPECT_EQ(g_seen.reader_slot, NV_RUNTIME_READER_RECLAIM);
    EXPECT_EQ(g_seen.reader_active, 1);
    EXPECT_EQ(nv_runtime_current_plugin(), nullptr);
    EXPECT_EQ(nv_plugin_runtime_reader_is_active(), 0);
    EXPECT_EQ(g_runtime_readers[NV_RUNTIME_READER_RECLAIM].online.load(), 0);

    /* Before the first image there is nothing to acquire, but the free still runs in the section. */
    g_active_runtime_snapshot.store(nullptr);
    ASSERT_EQ(nv_reclaim_enqueue(&objects_[1], observe_free, plugin), 1);
    EXPECT_EQ(nv_reclaim_drain(1), 1u);
    EXPECT_EQ(g_seen.reader_slot, NV_RUNTIME_READER_RECLAIM);
}

std::promise<void> *g_in_free;
std::shared_future<void> *g_release_free;
void blocking_free(void *) {
    g_in_free->set_value();
    g_release_free->wait();
}

TEST_F(ReclaimQueue, GraceWaitsForADeferredFreeInProgress) {
    static int image;
    std::promise<void> in_free, release;
    std::shared_future<void> released = release.get_future().share();
    g_in_free = &in_free;
    g_release_free = &released;
    publish_image(&image);
    ASSERT_EQ(nv_reclaim_enqueue(&objects_[0], blocking_free, nullptr), 1);
    std::thread drainer([&] {
        ASSERT_EQ(runtime_register_nonworker_readers(), 0);
        EXPECT_EQ(nv_reclaim_drain(1), 1u);
    });

    in_free.get_future().wait();
    auto grace = std::async(std::launch::async, [] { runtime_grace_period(); });
    EXPECT_EQ(grace.wait_for(50ms), std::future_status::timeout) << "grace passed a deferred free in progress";
    release.set_value();
    EXPECT_EQ(grace.wait_for(10s), std::future_status::ready);
    drainer.join();
}

struct Counted {
    std::atomic<int> frees{0};
};
void count_free(void *object) { static_cast<Counted *>(object)->frees++; }

TEST_F(ReclaimQueue, StressProducersAndDrainerFreeEachObjectOnce) {
    constexpr uint32_t kProducers = 4, kPerProducer = 20000, kTotal = kProducers * kPerProducer;
    auto objects = std::make_unique<Counted[]>(kTotal);
    static int image;
    publish_image(&image);

    std::atomic<uint32_t> freed{0};
    std::atomic<bool> done{false};
    std::promise<void> registered;
    std::thread drainer([&] {
        ASSERT_EQ(runtime_register_nonworker_readers(), 0); /* every free inside the reclaim reader */
        registered.set_value();
        while (freed.load() < kTotal) {
            uint32_t n = nv_reclaim_drain(1024);
            if (n == 0) std::this_thread::yield();
            freed += n;
        }
    });
    registered.get_future().wait();
    std::thread publisher([&] {
        while (!done.load()) runtime_grace_period();
    });
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < kProducers; p++) {
        producers.emplace_back([&, p] {
            for (uint32_t i = p * kPerProducer; i < (p + 1) * kPerProducer; i++)
                while (nv_reclaim_enqueue(&objects[i], count_free, nullptr) == 0) std::this_thread::yield();
        });
    }
    for (std::thread &t : producers) t.join();
    drainer.join();
    done = true;
    publisher.join();

    EXPECT_EQ(freed.load(), kTotal);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < kTotal; i++) wrong += objects[i].frees.load() != 1;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(nv_reclaim_queue_depth(), 0u);
}

} /* namespace */
