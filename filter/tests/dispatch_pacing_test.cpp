// The core on the real pacing queue and clock.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "core_harness.h"
#include "filter/daemon/dispatch_pacing_scheduler.h"

using namespace nv::filter;
using namespace nv::filter::test;
using namespace std::chrono_literals;

TEST(DispatchPacing, PacedFlowReleasesEveryPacketInOrderAndNothingAfterDetach) {
    Recorder recorder;
    auto scheduler = std::make_shared<DispatchPacingScheduler>();
    EXPECT_EQ(scheduler->queue().label(), "com.vantrel.norvane.filter.pacing");
    auto core = FilterCore::create(&FilterCore::systemUptime, scheduler);
    recorder.core = core.get();
    std::mutex m;
    std::condition_variable cv;
    core->attach([&](Packet p) {
        EXPECT_TRUE(scheduler->queue().isCurrent());
        recorder.end(p.disown(), true);
        cv.notify_all();
    });

    const Bytes p = tcp4(1, 50000, 7, 443, 0x10, 1500);
    ASSERT_FALSE(core->set(keyOf(p), Verdict::rate(800, 0, 0)));  // 100000 bytes a second
    auto send = [&] {
        uint64_t taken = 0;
        auto hold = [&] {
            Packet packet = recorder.make();
            taken = packet.id();
            return packet;
        };
        core->handlePacket(p.data(), p.size(), Framing::rawIP, true, 1, false, hold);
        return taken;
    };
    std::vector<uint64_t> queued;
    for (int i = 0; i < 80; i++)
        if (uint64_t id = send()) queued.push_back(id);
    ASSERT_EQ(queued.size(), 14u);  // 66 packets fit the 100000-byte bucket
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] {
            std::lock_guard g(recorder.mutex);
            return recorder.released.size() == queued.size();
        }));
    }
    {
        std::lock_guard g(recorder.mutex);
        EXPECT_EQ(recorder.released, queued);
    }

    size_t more = 0;
    for (int i = 0; i < 20; i++) more += send() != 0;
    ASSERT_GT(more, 0u);
    EXPECT_EQ(core->detach(), more);
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard g(recorder.mutex);
        EXPECT_EQ(recorder.released.size(), queued.size());
        EXPECT_EQ(recorder.discarded.size(), more);
        EXPECT_EQ(recorder.endedUnderLock, 0);
    }
    core.reset();
}
