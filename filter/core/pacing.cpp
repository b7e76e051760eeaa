#include "filter/core/pacing.h"

#include <algorithm>
#include <cmath>

namespace nv::filter {

Pacer::Pacer(uint32_t kbit, uint64_t now) : lastNanoseconds(now) {
    configure(kbit, now);
    tokens = depth;
}

void Pacer::configure(uint32_t kbit, uint64_t now) {
    refill(now);
    bytesPerSecond = static_cast<double>(kbit) * 1000.0 * 0.125;
    depth = std::max(65536.0, bytesPerSecond);
    queueCap = static_cast<int64_t>(std::max(65536.0, 2.0 * bytesPerSecond));
    tokens = std::min(tokens, depth);
}

void Pacer::refill(uint64_t now) {
    if (now > lastNanoseconds)
        tokens = std::min(depth, tokens + bytesPerSecond * static_cast<double>(now - lastNanoseconds) / 1e9);
    lastNanoseconds = now;
}

void Pacer::grow() {
    const size_t count = slots.size();
    std::vector<std::optional<HeldPacket>> bigger(count <= 8 ? 16 : count * 2);
    for (int64_t i = 0; i < queuedCount; i++) bigger[i] = std::move(slots[(head + i) & (count - 1)]);
    slots = std::move(bigger);
    head = 0;
}

void Pacer::enqueue(HeldPacket packet) {
    if (queuedCount == static_cast<int64_t>(slots.size())) grow();
    queuedBytes += packet.length;
    slots[(head + queuedCount) & (slots.size() - 1)] = std::move(packet);
    queuedCount++;
}

HeldPacket Pacer::popHead() {
    HeldPacket p = std::move(*slots[head]);
    slots[head].reset();
    head = (head + 1) & static_cast<int64_t>(slots.size() - 1);
    queuedCount--;
    queuedBytes -= p.length;
    return p;
}

uint64_t Pacer::waitForHeadNanoseconds() const {
    if (queuedCount == 0) return 0;
    const double need = std::min(depth, static_cast<double>(slots[head]->length)) - tokens;
    if (need <= 0) return 0;
    // Scaling before dividing keeps whole-nanosecond answers exact (600 bytes at 12500 B/s
    // is 48 ms, not one nanosecond more).
    return static_cast<uint64_t>(std::ceil(need * 1e9 / bytesPerSecond));
}

void Pacer::popAffordable(std::vector<Packet>& into) {
    while (queuedCount > 0 && tokens >= std::min(depth, static_cast<double>(slots[head]->length))) {
        HeldPacket p = popHead();
        tokens -= p.length;
        into.push_back(std::move(p.packet));
    }
}

void Pacer::take(uint32_t owner, std::vector<Packet>& into) {
    std::vector<HeldPacket> others;
    while (queuedCount > 0) {
        HeldPacket p = popHead();
        if (p.owner == owner)
            into.push_back(std::move(p.packet));
        else
            others.push_back(std::move(p));
    }
    head = 0;
    for (HeldPacket& p : others) enqueue(std::move(p));
}

void Pacer::takeAll(std::vector<Packet>& into) {
    while (queuedCount > 0) into.push_back(std::move(popHead().packet));
    slots.clear();
    head = 0;
}

}  // namespace nv::filter
