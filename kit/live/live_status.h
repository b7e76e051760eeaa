#pragma once

// The state of a live feed.

#include <string>
#include <variant>

namespace kit {

struct LiveStatus {
    struct Disconnected {
        std::string reason;
        friend bool operator==(const Disconnected &, const Disconnected &) = default;
    };
    struct Connecting { friend bool operator==(Connecting, Connecting) = default; };
    struct WarmingUp { friend bool operator==(WarmingUp, WarmingUp) = default; };
    struct Ready { friend bool operator==(Ready, Ready) = default; };
    struct Gap { friend bool operator==(Gap, Gap) = default; };

    std::variant<Disconnected, Connecting, WarmingUp, Ready, Gap> value = Connecting{};

    bool isValid() const { return std::holds_alternative<Ready>(value); }
    std::string message() const;

    friend bool operator==(const LiveStatus &, const LiveStatus &) = default;
};

} // namespace kit
