// Deadlines on the uptime clock, serial queues and perform.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <pthread.h>

#include "api/deadline.h"
#include "base/error.h"
#include "base/perform.h"
#include "fixtures/await_task.h"

#include <qcoro/qcorotask.h>

using kit::Deadline;

using kit_fixtures::awaitTask;

TEST(DeadlineTime, ConvertsAndSaturates) {
    constexpr std::uint64_t now = 1'000'000'000'000ull;
    constexpr std::uint64_t latest = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(Deadline(1.5, now).nanoseconds, now + 1'500'000'000ull);
    EXPECT_EQ(Deadline(-1, now).nanoseconds, now);
    EXPECT_EQ(Deadline(std::nan(""), now).nanoseconds, now);
    EXPECT_EQ(Deadline(std::numeric_limits<double>::infinity(), now).nanoseconds, latest);
    EXPECT_EQ(Deadline(1e300, now).nanoseconds, latest);
    EXPECT_EQ(Deadline(18446744073.0, now).nanoseconds, latest);  // fits alone, not beside now

    struct Case {
        std::uint64_t left;
        std::int32_t ms;
    } cases[] = {{0, 0},
                 {999'999, 0},
                 {1'900'000, 1},
                 {2'147'483'647'999'999ull, 2'147'483'647},
                 {2'147'483'648'000'000ull, 2'147'483'647}};
    for (const Case &c : cases) {
        Deadline d(0.0, now);
        d.nanoseconds = now + c.left;
        EXPECT_EQ(d.remainingMilliseconds(now), c.ms) << c.left;
    }
    Deadline passed(0.0, now);
    EXPECT_EQ(passed.remainingMilliseconds(now + 5), 0);
}

TEST(SerialQueueOrder, RunsItemsOneAtATimeInOrderOnANamedThread) {
    kit::SerialQueue queue("api");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<QCoro::Task<int>> tasks;
    for (int i = 0; i < 20; ++i)
        tasks.push_back(kit::perform(queue, [&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            order.push_back(i);
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            running.fetch_sub(1);
            return std::string(name) == "api" ? i : -1;
        }));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(awaitTask(std::move(tasks[std::size_t(i)])), i);
    EXPECT_FALSE(overlapped);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[std::size_t(i)], i);
}

TEST(SerialQueueOrder, PassesErrorsThroughAndCancelsWaitingItemsOnDestruction) {
    auto queue = std::make_unique<kit::SerialQueue>("api");
    EXPECT_THROW(awaitTask(kit::perform(*queue, []() -> int { throw kit::Error("boom"); })), kit::Error);
    std::atomic<bool> release{false};
    auto blocker = kit::perform(*queue, [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
    });
    auto waiting = kit::perform(*queue, [] { return 2; });
    // Let the first item start, then drop the queue with the second still waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.reset();
    release = true;
    EXPECT_EQ(awaitTask(std::move(blocker)), 1);
    EXPECT_THROW(awaitTask(std::move(waiting)), kit::Cancelled);
}
