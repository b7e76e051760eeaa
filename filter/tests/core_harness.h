// The filter core on fakes: a manual clock and scheduler, recorded packets that note how
// they ended and whether the core's lock was held then, and a fake interface table.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "filter/core/filter_core.h"
#include "frames.h"

namespace nv::filter::test {

struct ManualScheduler;

struct ManualWakeup final : PacingWakeup {
    ManualScheduler* scheduler = nullptr;
    std::function<void()> handler;
    std::optional<uint64_t> due;

    void arm(uint64_t afterNanoseconds) override;
    void disarm() override;
};

struct ManualScheduler final : PacingScheduler {
    uint64_t now = 1'000'000'000'000;  // an uptime far from zero
    std::vector<std::weak_ptr<ManualWakeup>> wakeups;
    std::vector<std::string> log;  // "arm <ns>" and "disarm"

    std::shared_ptr<PacingWakeup> makeWakeup(std::function<void()> handler) override {
        auto w = std::make_shared<ManualWakeup>();
        w->scheduler = this;
        w->handler = std::move(handler);
        wakeups.push_back(w);
        return w;
    }

    // The earliest pending deadline, if any.
    std::optional<uint64_t> nextDue() const {
        std::optional<uint64_t> best;
        for (const auto& weak : wakeups)
            if (auto w = weak.lock(); w && w->due && (!best || *w->due < *best)) best = w->due;
        return best;
    }

    // Moves the clock to `until`, firing every wakeup at its own deadline on the way.
    int runUntil(uint64_t until) {
        int fired = 0;
        for (;;) {
            std::shared_ptr<ManualWakeup> next;
            for (const auto& weak : wakeups)
                if (auto w = weak.lock(); w && w->due && *w->due <= until && (!next || *w->due < *next->due)) next = w;
            if (!next) break;
            now = std::max(now, *next->due);
            next->due.reset();
            next->handler();
            fired++;
        }
        now = std::max(now, until);
        return fired;
    }
    int advance(uint64_t ns) { return runUntil(now + ns); }
};

inline void ManualWakeup::arm(uint64_t after) {
    due = scheduler->now + after;
    scheduler->log.push_back("arm " + std::to_string(after));
}
inline void ManualWakeup::disarm() {
    due.reset();
    scheduler->log.push_back("disarm");
}

struct Recorder {
    std::mutex mutex;
    std::vector<uint64_t> released;
    std::vector<uint64_t> discarded;
    std::map<uint64_t, int> ends;
    int endedUnderLock = 0;
    uint64_t nextId = 1;
    uint64_t taken = 0;
    FilterCore* core = nullptr;

    static void discard(void* context, uint64_t id) noexcept { static_cast<Recorder*>(context)->end(id, false); }

    void end(uint64_t id, bool wasReleased) {
        std::lock_guard guard(mutex);
        if (core != nullptr && core->lockHeldByCurrentThread()) endedUnderLock++;
        (wasReleased ? released : discarded).push_back(id);
        ends[id]++;
    }

    Packet make() {
        std::lock_guard guard(mutex);
        taken++;
        return Packet(&discard, this, nextId++);
    }

    FilterCore::Release releaser() {
        return [this](Packet p) { end(p.disown(), true); };
    }
};

struct Sent {
    PacketVerdict verdict;
    uint64_t taken;  // the packet's id when the core took it, else 0
};

class CoreHarness {
public:
    CoreHarness() {
        scheduler = std::make_shared<ManualScheduler>();
        auto* s = scheduler.get();
        core = FilterCore::create([s] { return s->now; }, scheduler,
                                  [this](const std::string& name) {
                                      lookups++;
                                      auto it = interfaces.find(name);
                                      return it == interfaces.end() ? 0u : it->second;
                                  },
                                  [this] {
                                      wallReads++;
                                      return wall;
                                  });
        recorder.core = core.get();
        core->attach(recorder.releaser());
    }

    ~CoreHarness() {
        core.reset();
        // Every taken packet ended exactly once and never under the core's lock.
        EXPECT_EQ(recorder.endedUnderLock, 0);
        for (auto [id, count] : recorder.ends) EXPECT_EQ(count, 1) << "packet " << id;
        EXPECT_EQ(recorder.ends.size(), recorder.taken);
    }

    Sent send(const Bytes& bytes, Framing framing = Framing::rawIP, bool outbound = true, uint32_t ifIndex = 1,
              bool loopback = false) {
        uint64_t taken = 0;
        auto hold = [&] {
            Packet p = recorder.make();
            taken = p.id();
            return p;
        };
        const PacketVerdict v = core->handlePacket(bytes.data(), bytes.size(), framing, outbound, ifIndex, loopback, hold);
        return {v, taken};
    }

    uint64_t& now() { return scheduler->now; }

    Recorder recorder;  // outlives the core, which may discard on destruction
    std::shared_ptr<ManualScheduler> scheduler;
    std::map<std::string, uint32_t> interfaces;
    int lookups = 0;
    int64_t wall = 1'700'000'000;
    int wallReads = 0;
    std::shared_ptr<FilterCore> core;
};

inline PackedFlowKey keyOf(const Bytes& ipPacket) {
    return PacketParser::parse(ipPacket.data(), ipPacket.size(), Framing::rawIP)->key;
}

// An IPv4 TCP packet of `total` bytes between 192.0.2.<a> and 198.51.100.<b>.
inline Bytes tcp4(uint8_t a, uint16_t sport, uint8_t b, uint16_t dport, uint8_t flags, size_t total = 40) {
    V4 h;
    h.src[3] = a;
    h.dst[3] = b;
    return ipv4(h, tcp(sport, dport, flags, total - 40));
}

// The reverse direction of tcp4.
inline Bytes tcp4Back(uint8_t a, uint16_t sport, uint8_t b, uint16_t dport, uint8_t flags, size_t total = 40) {
    V4 h;
    h.src[0] = 198, h.src[1] = 51, h.src[2] = 100, h.src[3] = b;
    h.dst[0] = 192, h.dst[1] = 0, h.dst[2] = 2, h.dst[3] = a;
    return ipv4(h, tcp(dport, sport, flags, total - 40));
}

}  // namespace nv::filter::test
