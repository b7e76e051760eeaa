#pragma once

// Health of packet capture as a live snapshot carries it.

#include <cstdint>
#include <variant>

namespace kit {

enum class CaptureHealthState { clean, lossy, severe };

struct CaptureHealth {
    struct Measured {
        CaptureHealthState state = CaptureHealthState::clean;
        std::uint32_t lossPPM = 0; // parts per million
        friend bool operator==(const Measured &, const Measured &) = default;
    };
    struct Unknown { friend bool operator==(Unknown, Unknown) = default; };

    std::variant<Measured, Unknown> value = Unknown{};

    friend bool operator==(const CaptureHealth &, const CaptureHealth &) = default;
};

} // namespace kit
