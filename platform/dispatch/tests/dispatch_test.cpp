#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/group.h"
#include "platform/dispatch/serial_queue.h"

using namespace std::chrono_literals;
using nv::dispatch::Group;
using nv::dispatch::SerialQueue;
using nv::dispatch::Timer;

namespace {

// Waits until the queue has run everything submitted before this call.
void flush(SerialQueue& queue) {
    std::promise<void> done;
    queue.async([&] { done.set_value(); });
    done.get_future().wait();
}

}  // namespace

TEST(SerialQueue, RunsWorkInSubmissionOrderOnItsOwnNamedThread) {
    SerialQueue queue("com.example.a-long-queue-label", "nv-test-queue");
    std::vector<int> order;
    char name[16] = {};
    for (int i = 0; i < 100; i++) queue.async([&order, i] { order.push_back(i); });
    bool onQueue = false;
    queue.async([&] {
        onQueue = queue.isCurrent();
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    flush(queue);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; i++) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_STREQ(name, "nv-test-queue");
    EXPECT_EQ(queue.label(), "com.example.a-long-queue-label");
}

TEST(SerialQueue, LongLabelIsCutToLinuxThreadNameLimit) {
    SerialQueue queue("com.vantrel.norvane.filter.pacing");
    char name[16] = {};
    queue.async([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    flush(queue);
    EXPECT_STREQ(name, "com.vantrel.nor");
}

TEST(Timer, FiresOnceAfterTheDelayInDeadlineOrder) {
    SerialQueue queue("timers");
    std::mutex m;
    std::vector<int> fired;
    Timer late(queue, [&] { std::lock_guard g(m); fired.push_back(2); });
    Timer early(queue, [&] { std::lock_guard g(m); fired.push_back(1); });
    const auto start = std::chrono::steady_clock::now();
    late.arm(40'000'000);
    early.arm(10'000'000);
    std::this_thread::sleep_for(120ms);
    std::lock_guard g(m);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
}

TEST(Timer, ArmReplacesAndDisarmKeepsItFromFiring) {
    SerialQueue queue("timers");
    std::atomic<int> count{0};
    Timer timer(queue, [&] { count++; });
    timer.arm(5'000'000'000);
    timer.arm(10'000'000);  // replaces the far deadline
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(count.load(), 1);

    timer.arm(20'000'000);
    timer.disarm();
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(count.load(), 1);

    timer.arm(0);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(count.load(), 2);
}

TEST(Timer, HandlerMayArmItselfAndArmingNeverWaitsForARunningHandler) {
    SerialQueue queue("timers");
    std::mutex shared;  // taken by the handler and held by the arming thread below
    std::atomic<int> runs{0};
    std::promise<void> entered;
    std::unique_ptr<Timer> timer;
    timer = std::make_unique<Timer>(queue, [&] {
        if (runs++ == 0) {
            entered.set_value();
            std::lock_guard g(shared);
            timer->arm(1'000'000);  // re-arms from inside its own handler
        }
    });
    {
        std::lock_guard g(shared);
        timer->arm(0);
        entered.get_future().wait();
        // The handler is running and blocked on `shared`: arm and disarm must not wait for it.
        timer->arm(1'000'000'000);
        timer->disarm();
    }
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(runs.load(), 2);
    flush(queue);
}

TEST(Timer, RearmingWhileTheQueueWaitsForTheEarliestDeadline) {
    SerialQueue queue("timers");
    std::atomic<int> count{0};
    Timer timer(queue, [&] { count++; });
    // Each arming replaces the deadline the queue thread is waiting for.
    for (int i = 0; i < 200; i++) {
        timer.arm(50'000'000);
        std::this_thread::sleep_for(100us);
    }
    timer.arm(1'000'000);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(count.load(), 1);
}

TEST(Timer, DestroyedTimerNeverFires) {
    SerialQueue queue("timers");
    std::atomic<int> count{0};
    {
        Timer timer(queue, [&] { count++; });
        timer.arm(10'000'000);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(count.load(), 0);
}

TEST(Group, WaitReturnsOnceEveryEnterIsLeft) {
    Group group;
    group.wait();  // empty: returns at once
    SerialQueue queue("group");
    std::atomic<int> done{0};
    for (int i = 0; i < 3; i++) {
        group.enter();
        queue.async([&] {
            std::this_thread::sleep_for(10ms);
            done++;
            group.leave();
        });
    }
    group.wait();
    EXPECT_EQ(done.load(), 3);
}

TEST(SerialQueue, DestructionRunsSubmittedWorkAndJoins) {
    std::atomic<int> done{0};
    {
        SerialQueue queue("bye");
        for (int i = 0; i < 10; i++) queue.async([&] { done++; });
    }
    EXPECT_EQ(done.load(), 10);
}
