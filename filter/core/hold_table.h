// Holding undecided flows: new outbound TCP and QUIC connections are tracked, and the
// server's answer is held from its first data packet until a verdict, a release or a
// time-out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "filter/core/flow_key.h"
#include "filter/core/function_ref.h"
#include "filter/core/packet.h"
#include "filter/core/packet_parser.h"
#include "filter/core/pacing.h"

namespace nv::filter {

struct HoldItem {
    Packet packet;
    int32_t length = 0;
    bool fromA = false;
};

struct HoldFlow {
    enum class State : uint8_t { open, held, decided };

    HoldFlow(bool initiatorIsA_, bool isUDP_, uint64_t now) : initiatorIsA(initiatorIsA_), isUDP(isUDP_), lastSeen(now) {}

    bool initiatorIsA;
    bool isUDP;
    State state = State::open;
    uint64_t lastSeen;
    uint64_t deadline = 0;
    std::vector<HoldItem> items;
    int64_t bytes = 0;
};

struct HoldStats {
    uint64_t flows = 0;
    uint64_t held = 0;
    uint64_t released = 0;
    uint64_t resolved = 0;
    uint64_t timeouts = 0;
    uint64_t packetsHeld = 0;
    uint64_t packetsDropped = 0;
    uint64_t untracked = 0;
    std::vector<PackedFlowKey> recentTimeouts;

    friend bool operator==(const HoldStats&, const HoldStats&) = default;
};

enum class HoldStep : uint8_t { pass, held, drop };

// Guarded by the core's lock.
class HoldTable {
public:
    static constexpr size_t maxFlows = 16384;
    static constexpr size_t maxItems = 4096;
    static constexpr int64_t maxBytes = 4194304;
    static constexpr uint64_t sweepNanoseconds = 5'000'000'000;
    static constexpr uint64_t idleNanoseconds = 30'000'000'000;
    static constexpr size_t recentTimeoutsKept = 8;

    explicit HoldTable(uint64_t timeoutNanoseconds);

    // outbound: an outbound packet on the hold interface. heldNow is set when this packet
    // moved its flow to held.
    HoldStep observe(const ParsedPacket& packet, bool outbound, uint64_t now, FunctionRef<Packet()> hold,
                     bool& heldNow);
    std::optional<uint64_t> expire(uint64_t now, std::vector<Packet>& into);
    std::optional<std::vector<HoldItem>> take(const PackedFlowKey& key);
    bool release(const PackedFlowKey& key, std::vector<Packet>& into);
    void removeAll(std::vector<Packet>& into);
    size_t size() const { return flows_.size(); }
    bool tracks(const PackedFlowKey& key) const { return flows_.count(key.canonical().first) != 0; }

    uint64_t timeoutNanoseconds;
    HoldStats stats;

private:
    HoldStep append(HoldFlow& flow, const ParsedPacket& packet, bool fromA, FunctionRef<Packet()> hold);
    // Moves the flow's packets out; a UDP flow stays as decided, a TCP flow is removed.
    void settle(std::unordered_map<PackedFlowKey, HoldFlow, PackedFlowKeyHash>::iterator it,
                std::vector<Packet>& into);

    std::unordered_map<PackedFlowKey, HoldFlow, PackedFlowKeyHash> flows_;
    uint64_t lastSweep_ = 0;
};

// The hold timer has a lock of its own, never held together with the core's.
class HoldTimer {
public:
    HoldTimer(std::shared_ptr<PacingWakeup> wakeup, std::function<uint64_t()> clock);

    void arm(uint64_t deadline, uint64_t epoch);
    void disarm(uint64_t epoch);
    // The timer's wakeup started running: nothing is armed any more.
    void fired();

private:
    std::mutex lock_;
    std::shared_ptr<PacingWakeup> wakeup_;
    std::function<uint64_t()> clock_;
    std::optional<uint64_t> armedAt_;
    uint64_t epoch_ = 0;
};

}  // namespace nv::filter
