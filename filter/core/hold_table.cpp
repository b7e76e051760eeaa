#include "filter/core/hold_table.h"

#include <algorithm>

namespace nv::filter {

HoldTable::HoldTable(uint64_t timeout) : timeoutNanoseconds(timeout) {}

HoldStep HoldTable::append(HoldFlow& flow, const ParsedPacket& packet, bool fromA, FunctionRef<Packet()> hold) {
    if (flow.items.size() < maxItems && flow.bytes + packet.ipLength <= maxBytes) {
        const auto length = static_cast<int32_t>(std::min<int64_t>(packet.ipLength, INT32_MAX));
        flow.items.push_back(HoldItem{hold(), length, fromA});
        flow.bytes += length;
        stats.packetsHeld++;
        return HoldStep::held;
    }
    stats.packetsDropped++;
    return HoldStep::drop;
}

HoldStep HoldTable::observe(const ParsedPacket& packet, bool outbound, uint64_t now, FunctionRef<Packet()> hold,
                            bool& heldNow) {
    const auto [key, swapped] = packet.key.canonical();
    const bool fromA = !swapped;
    const bool isTCP = packet.key.proto == 6;
    auto it = flows_.find(key);
    if (it != flows_.end()) {
        HoldFlow& flow = it->second;
        flow.lastSeen = now;
        switch (flow.state) {
            case HoldFlow::State::held:
                return append(flow, packet, fromA, hold);
            case HoldFlow::State::decided:
                return HoldStep::pass;
            case HoldFlow::State::open:
                break;
        }
        const bool fromResponder = flow.initiatorIsA != fromA;
        if (!flow.isUDP) {
            if (packet.tcpFlags & TCPFlag::rst) {
                flows_.erase(it);
                return HoldStep::pass;
            }
            if (!fromResponder || packet.payloadLength == 0) return HoldStep::pass;
        } else if (!fromResponder) {
            return HoldStep::pass;
        }
        flow.state = HoldFlow::State::held;
        flow.deadline = now + timeoutNanoseconds;
        stats.held++;
        heldNow = true;
        return append(flow, packet, fromA, hold);
    }

    if (!outbound) return HoldStep::pass;
    bool starts = false;
    if (packet.key.proto == 17)
        starts = packet.key.bPort == 443 && packet.isQUICInitial();
    else if (isTCP)
        starts = TCPFlag::opensConnection(packet.tcpFlags) && packet.tcpFlagsKnown;
    if (!starts) return HoldStep::pass;
    if (flows_.size() >= maxFlows) {
        stats.untracked++;
        return HoldStep::pass;
    }
    flows_.emplace(key, HoldFlow(fromA, packet.key.proto == 17, now));
    return HoldStep::pass;
}

void HoldTable::settle(std::unordered_map<PackedFlowKey, HoldFlow, PackedFlowKeyHash>::iterator it,
                       std::vector<Packet>& into) {
    HoldFlow& flow = it->second;
    for (HoldItem& item : flow.items) into.push_back(std::move(item.packet));
    flow.items.clear();
    flow.bytes = 0;
    if (flow.isUDP)
        flow.state = HoldFlow::State::decided;
    else
        flows_.erase(it);
}

std::optional<uint64_t> HoldTable::expire(uint64_t now, std::vector<Packet>& into) {
    const bool sweep = now >= lastSweep_ && now - lastSweep_ >= sweepNanoseconds;
    if (sweep) lastSweep_ = now;
    std::optional<uint64_t> earliest;
    for (auto it = flows_.begin(); it != flows_.end();) {
        HoldFlow& flow = it->second;
        if (flow.state == HoldFlow::State::held) {
            if (flow.deadline <= now) {
                stats.timeouts++;
                stats.recentTimeouts.push_back(it->first);
                if (stats.recentTimeouts.size() > recentTimeoutsKept)
                    stats.recentTimeouts.erase(stats.recentTimeouts.begin());
                for (HoldItem& item : flow.items) into.push_back(std::move(item.packet));
                flow.items.clear();
                flow.bytes = 0;
                if (!flow.isUDP) {
                    it = flows_.erase(it);
                    continue;
                }
                flow.state = HoldFlow::State::decided;
            } else {
                earliest = earliest ? std::min(*earliest, flow.deadline) : flow.deadline;
            }
        } else if (sweep && now >= flow.lastSeen && now - flow.lastSeen >= idleNanoseconds) {
            it = flows_.erase(it);
            continue;
        }
        ++it;
    }
    if (flows_.empty()) return std::nullopt;
    const uint64_t nextSweep = (sweep ? now : lastSweep_) + sweepNanoseconds;
    return earliest ? std::min(*earliest, nextSweep) : nextSweep;
}

std::optional<std::vector<HoldItem>> HoldTable::take(const PackedFlowKey& key) {
    auto it = flows_.find(key.canonical().first);
    if (it == flows_.end()) return std::nullopt;
    if (it->second.state == HoldFlow::State::held) stats.resolved++;
    std::vector<HoldItem> items = std::move(it->second.items);
    flows_.erase(it);
    return items;
}

bool HoldTable::release(const PackedFlowKey& key, std::vector<Packet>& into) {
    auto it = flows_.find(key.canonical().first);
    if (it == flows_.end()) return false;
    if (it->second.state == HoldFlow::State::held) stats.released++;
    settle(it, into);
    return true;
}

void HoldTable::removeAll(std::vector<Packet>& into) {
    for (auto& [key, flow] : flows_)
        for (HoldItem& item : flow.items) into.push_back(std::move(item.packet));
    flows_.clear();
}

HoldTimer::HoldTimer(std::shared_ptr<PacingWakeup> wakeup, std::function<uint64_t()> clock)
    : wakeup_(std::move(wakeup)), clock_(std::move(clock)) {}

void HoldTimer::arm(uint64_t deadline, uint64_t epoch) {
    std::lock_guard guard(lock_);
    if (epoch < epoch_) return;
    if (epoch == epoch_ && armedAt_ && deadline >= *armedAt_) return;
    epoch_ = epoch;
    armedAt_ = deadline;
    const uint64_t now = clock_();
    wakeup_->arm(deadline > now ? deadline - now : 0);
}

void HoldTimer::disarm(uint64_t epoch) {
    std::lock_guard guard(lock_);
    if (epoch < epoch_) return;
    armedAt_.reset();
    wakeup_->disarm();
}

void HoldTimer::fired() {
    std::lock_guard guard(lock_);
    armedAt_.reset();
}

}  // namespace nv::filter
