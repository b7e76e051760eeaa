// Pacing of rate-limited flows: a token bucket per limited direction with a FIFO of the
// packets it could not afford yet, and the scheduler interface whose wakeups drain them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "filter/core/packet.h"

namespace nv::filter {

class PacingWakeup {
public:
    virtual ~PacingWakeup() = default;
    // Fire once after the delay, replacing any earlier arming.
    virtual void arm(uint64_t afterNanoseconds) = 0;
    // Do not fire until armed again.
    virtual void disarm() = 0;
};

class PacingScheduler {
public:
    virtual ~PacingScheduler() = default;
    virtual std::shared_ptr<PacingWakeup> makeWakeup(std::function<void()> handler) = 0;
};

struct HeldPacket {
    Packet packet;
    int32_t length = 0;
    uint32_t owner = 0;
};

// Guarded by the core's lock.
class Pacer {
public:
    Pacer(uint32_t kbit, uint64_t now);

    void configure(uint32_t kbit, uint64_t now);
    void refill(uint64_t now);
    void enqueue(HeldPacket packet);
    uint64_t waitForHeadNanoseconds() const;
    void popAffordable(std::vector<Packet>& into);
    // Takes out the packets queued for one entry, keeping the others in order.
    void take(uint32_t owner, std::vector<Packet>& into);
    void takeAll(std::vector<Packet>& into);

    double bytesPerSecond = 0;
    double depth = 0;
    int64_t queueCap = 0;
    double tokens = 0;
    uint64_t lastNanoseconds = 0;
    std::vector<std::optional<HeldPacket>> slots;
    int64_t head = 0;
    int64_t queuedCount = 0;
    int64_t queuedBytes = 0;
    bool armed = false;
    bool cancelled = false;
    std::shared_ptr<PacingWakeup> wakeup;

private:
    void grow();
    HeldPacket popHead();
};

}  // namespace nv::filter
