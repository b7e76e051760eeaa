// Packet threads, a control thread and the real pacing queue on one core at once. Run it
// under the tsan preset as well: it is bounded by counts, not time.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "core_harness.h"
#include "filter/daemon/dispatch_pacing_scheduler.h"

using namespace nv::filter;
using namespace nv::filter::test;

TEST(FilterStress, EveryTakenPacketEndsOnceAndNeverUnderTheLock) {
    Recorder recorder;
    auto scheduler = std::make_shared<DispatchPacingScheduler>();
    auto core = FilterCore::create(&FilterCore::systemUptime, scheduler,
                                   [](const std::string& name) { return name == "en1" ? 1u : 0u; });
    recorder.core = core.get();
    core->attach(recorder.releaser());

    // A few conversations, both directions, TCP and QUIC.
    std::vector<Bytes> packets;
    std::vector<bool> outbound;
    std::vector<PackedFlowKey> keys;
    for (uint8_t c = 1; c <= 6; c++) {
        const uint16_t port = static_cast<uint16_t>(50000 + c);
        for (auto [flags, size] : {std::pair{0x02, 40}, {0x10, 600}, {0x18, 1500}}) {
            packets.push_back(tcp4(c, port, 7, 443, static_cast<uint8_t>(flags), size));
            outbound.push_back(true);
        }
        for (auto [flags, size] : {std::pair{0x12, 40}, {0x18, 1500}, {0x04, 40}}) {
            packets.push_back(tcp4Back(c, port, 7, 443, static_cast<uint8_t>(flags), size));
            outbound.push_back(false);
        }
        packets.push_back(ipv4(V4{.src = {192, 0, 2, c}, .proto = 17}, udp(port, 443, quicLong(0xC3, 1, 40))));
        outbound.push_back(true);
        keys.push_back(keyOf(packets[packets.size() - 7]));
    }
    const auto ruleSet = std::get<std::shared_ptr<const NetRuleSet>>(NetRulesParser::parse(nlohmann::json::parse(
        R"({"generation":1,"rules":[{"name":"b","starts_at":0,"expires_at":0,
            "when":{"field":"src_port","op":"eq","values":[50003]}}]})")));

    constexpr int packetsPerThread = 150000;
    constexpr int controlOps = 20000;
    std::atomic<uint64_t> calls{0};
    std::atomic<bool> controlDone{false};
    auto packetThread = [&](unsigned seed) {
        std::mt19937 rng(seed);
        for (int i = 0; i < packetsPerThread; i++) {
            const size_t n = rng() % packets.size();
            auto hold = [&] { return recorder.make(); };
            core->handlePacket(packets[n].data(), packets[n].size(), Framing::rawIP, outbound[n], 1, false, hold);
            calls++;
        }
    };
    auto controlThread = [&] {
        std::mt19937 rng(99);
        for (int i = 0; i < controlOps; i++) {
            const PackedFlowKey& k = keys[rng() % keys.size()];
            switch (rng() % 12) {
                case 0: case 1: case 2:
                    core->set(rng() % 2 ? k : k.reversed(),
                              Verdict::rate(100 + rng() % 400, rng() % 300, rng() % 3));
                    break;
                case 3: core->set(k, Verdict::drop()); break;
                case 4: core->clear(k); break;
                case 5: if (rng() % 8 == 0) core->clearAll(); break;
                case 6: core->setNetRules(rng() % 2 ? ruleSet : nullptr); break;
                case 7:
                    core->enableHold(rng() % 2, 50, rng() % 2 ? std::optional<std::string>("en1") : std::nullopt);
                    break;
                case 8: core->releaseHold(k); break;
                case 9: core->holdClientEnded(rng() % 2); break;
                case 10:
                    if (rng() % 16 == 0) {
                        core->detach();
                        core->attach(recorder.releaser());
                    }
                    break;
                case 11: core->currentStats(); core->heldCounts(k); break;
            }
            if (i % 256 == 0) std::this_thread::yield();
        }
        controlDone = true;
    };

    std::thread a(packetThread, 1), b(packetThread, 2), c(controlThread);
    a.join();
    b.join();
    c.join();
    ASSERT_TRUE(controlDone);
    EXPECT_EQ(core->currentStats().packetsSeen, calls.load());
    core->detach();
    core.reset();
    scheduler.reset();  // joins the pacing thread

    std::lock_guard g(recorder.mutex);
    EXPECT_GT(recorder.taken, 0u);
    EXPECT_EQ(recorder.ends.size(), recorder.taken);
    for (auto [id, count] : recorder.ends) ASSERT_EQ(count, 1) << "packet " << id;
    EXPECT_EQ(recorder.endedUnderLock, 0);
    EXPECT_EQ(recorder.released.size() + recorder.discarded.size(), recorder.taken);
}
