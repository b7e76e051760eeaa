#pragma once

// Enumerations with text raw values: each declares `rawValue(E)` beside it and specialises
// EnumCases<E> with its cases in declaration order; fromRawValue and allCases come from here.

#include <optional>
#include <string_view>

namespace kit {

template <class E>
struct EnumCases; // static constexpr std::array<E, N> all

template <class E>
constexpr const auto &allCases() {
    return EnumCases<E>::all;
}

// The case whose raw value equals the text exactly (case-sensitive).
template <class E>
std::optional<E> fromRawValue(std::string_view text) {
    for (E e : EnumCases<E>::all)
        if (rawValue(e) == text) return e;
    return std::nullopt;
}

} // namespace kit
