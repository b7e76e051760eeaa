// The system clock's sleep on a timerfd and the manual clock tests use.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "base/clock.h"
#include "fixtures/await_task.h"

using namespace std::chrono_literals;
using kit_fixtures::awaitTask;

TEST(SystemClock, SleepsAndEndsAtOnceWhenCancelledFromAnotherThread) {
    kit::Clock &clock = kit::Clock::system();
    const auto start = std::chrono::steady_clock::now();
    awaitTask(clock.sleep(20ms, {}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

    std::stop_source source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(30ms);
        source.request_stop();
    });
    const auto cancelStart = std::chrono::steady_clock::now();
    EXPECT_THROW(awaitTask(clock.sleep(60s, source.get_token())), kit::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelStart, 5s);
    canceller.join();
    EXPECT_THROW(awaitTask(clock.sleep(1ms, source.get_token())), kit::Cancelled);
    EXPECT_GT(clock.uptimeNanoseconds(), 0u);
    EXPECT_GE(clock.continuousNanoseconds(), clock.uptimeNanoseconds());
}

TEST(ManualClock, ResumesSleepersOnlyWhenTheirTimeHasCome) {
    kit::ManualClock clock;
    bool woke = false;
    auto sleeper = [&]() -> QCoro::Task<> {
        co_await clock.sleep(10s, {});
        woke = true;
    };
    auto task = sleeper();
    clock.advance(9s);
    EXPECT_EQ(clock.sleepers(), 1u);
    clock.advance(1s);
    awaitTask(std::move(task));
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.uptimeNanoseconds(), 10'000'000'000u);

    std::stop_source source;
    auto cancelled = clock.sleep(5s, source.get_token());
    source.request_stop();
    EXPECT_THROW(awaitTask(std::move(cancelled)), kit::Cancelled);
    EXPECT_EQ(clock.sleepers(), 0u);
}
