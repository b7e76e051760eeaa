// A packet the filter has taken over from the system. The handle is move-only and ends
// its packet exactly once: either it is handed to the release path, which disowns it after
// letting the packet through, or it is discarded when the handle is destroyed (on Linux a
// drop verdict for a queued packet, so a lost handle never leaves a packet without one).
#pragma once

#include <cstdint>
#include <utility>

namespace nv::filter {

class Packet {
public:
    using Discard = void (*)(void* context, uint64_t id) noexcept;

    Packet() noexcept = default;
    Packet(Discard discard, void* context, uint64_t id) noexcept : discard_(discard), context_(context), id_(id) {}
    Packet(Packet&& other) noexcept
        : discard_(std::exchange(other.discard_, nullptr)), context_(other.context_), id_(other.id_) {}
    Packet& operator=(Packet&& other) noexcept {
        if (this != &other) {
            reset();
            discard_ = std::exchange(other.discard_, nullptr);
            context_ = other.context_;
            id_ = other.id_;
        }
        return *this;
    }
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
    ~Packet() { reset(); }

    bool valid() const { return discard_ != nullptr; }
    void* context() const { return context_; }
    uint64_t id() const { return id_; }

    // The owner ended the packet another way (it let it through): nothing is discarded.
    uint64_t disown() noexcept {
        discard_ = nullptr;
        return id_;
    }

    // Discards the packet now, if the handle still holds one.
    void reset() noexcept {
        if (auto d = std::exchange(discard_, nullptr)) d(context_, id_);
    }

private:
    Discard discard_ = nullptr;
    void* context_ = nullptr;
    uint64_t id_ = 0;
};

}  // namespace nv::filter
