#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "api/api_loop.h"

namespace {

struct Calls {
    std::atomic<int> setup{0}, cleanup{0};
    int setup_result = 0;
};

int setup(nv_api *api, void *arg)
{
    EXPECT_TRUE(nv_api_on_loop(api));
    auto *c = static_cast<Calls *>(arg);
    ++c->setup;
    return c->setup_result;
}
void cleanup(nv_api *, void *arg) { ++static_cast<Calls *>(arg)->cleanup; }
bool admit(nv_api *, int, int, void *) { return true; }

nv_api *start(Calls *calls)
{
    nv_api_limits l;
    nv_api_limits_default(&l);
    nv_api_callbacks cb{setup, cleanup, admit, calls};
    return nv_api_start(&l, &cb);
}

TEST(EventLoop, StartRefusalsAndSetupFailure)
{
    Calls calls;
    nv_api_limits l;
    nv_api_limits_default(&l);
    nv_api_callbacks cb{setup, cleanup, admit, &calls};
    nv_api_limits bad = l;
    bad.header_ms = 499;
    errno = 0;
    EXPECT_EQ(nv_api_start(&bad, &cb), nullptr);
    EXPECT_EQ(errno, EINVAL);
    nv_api_callbacks no_admit{setup, cleanup, nullptr, &calls};
    EXPECT_EQ(nv_api_start(&l, &no_admit), nullptr);
    EXPECT_EQ(errno, EINVAL);

    calls.setup_result = -1;
    EXPECT_EQ(nv_api_start(&l, &cb), nullptr);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(calls.cleanup, 1); /* the event base existed, so cleanup ran */
    calls.setup_result = EADDRINUSE;
    EXPECT_EQ(nv_api_start(&l, &cb), nullptr);
    EXPECT_EQ(errno, EADDRINUSE);
}

TEST(EventLoop, PostQueueFullWaitAndStop)
{
    Calls calls;
    nv_api *api = start(&calls);
    ASSERT_NE(api, nullptr);
    EXPECT_FALSE(nv_api_on_loop(api));
    EXPECT_FALSE(nv_api_on_loop(nullptr));
    EXPECT_EQ(nv_api_error(api), 0);

    /* hold the loop in the first post so that the queue fills behind it */
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> holding{false};
    struct Hold {
        std::shared_future<void> *gate;
        std::atomic<bool> *holding;
    } hold{&gate, &holding};
    ASSERT_EQ(nv_api_post(api, [](nv_api *, void *a) {
        auto *h = static_cast<Hold *>(a);
        *h->holding = true;
        h->gate->wait();
    }, &hold), 0);
    while (!holding) std::this_thread::yield();

    std::atomic<int> ran{0};
    auto count = [](nv_api *api, void *a) {
        EXPECT_TRUE(nv_api_on_loop(api));
        ++*static_cast<std::atomic<int> *>(a);
    };
    for (int i = 0; i < 9; ++i) ASSERT_EQ(nv_api_post(api, count, &ran), 0);
    EXPECT_EQ(nv_api_post(api, count, &ran), EBUSY);
    EXPECT_EQ(nv_api_post(api, nullptr, &ran), EINVAL);
    std::thread waiter([&] { EXPECT_EQ(nv_api_post_wait(api, count, &ran), 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value();
    waiter.join();
    while (ran < 10) std::this_thread::yield();

    /* a post queued just before the stop still runs */
    std::atomic<int> last{0};
    ASSERT_EQ(nv_api_post(api, count, &last), 0);
    nv_api_stop(api);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(calls.cleanup, 1);
}

TEST(EventLoop, PostAfterStopRequestIsRefused)
{
    Calls calls;
    nv_api *api = start(&calls);
    ASSERT_NE(api, nullptr);
    std::atomic<int> answer{-1};
    struct Ctx {
        std::atomic<int> *answer;
    } ctx{&answer};
    /* a post running after the stop request tries to post again: ESHUTDOWN */
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    struct Both {
        std::shared_future<void> *gate;
        Ctx *ctx;
    } both{&gate, &ctx};
    ASSERT_EQ(nv_api_post(api, [](nv_api *api, void *a) {
        auto *b = static_cast<Both *>(a);
        b->gate->wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        *b->ctx->answer = nv_api_post(api, [](nv_api *, void *) {}, nullptr);
    }, &both), 0);
    std::thread stopper([&] { nv_api_stop(api); });
    release.set_value();
    stopper.join();
    EXPECT_EQ(answer, ESHUTDOWN);
}

} // namespace
