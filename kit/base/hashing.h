#pragma once

// One way to hash the kit's values, so that every type whose equality compares numbers by
// value hashes them the same way: doubles by value (so 0 and -0 agree), optionals as a
// presence flag followed by the value, lists as their length followed by the elements.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kit {

class Hasher {
public:
    void combine(std::uint64_t word) {
        // splitmix64 finaliser over the running state: cheap and well mixed.
        std::uint64_t z = state_ + 0x9E3779B97F4A7C15ull + word * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        state_ = z ^ (z >> 31);
    }
    void combine(std::string_view bytes) {
        combine(static_cast<std::uint64_t>(bytes.size()));
        std::size_t i = 0;
        for (; i + 8 <= bytes.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, bytes.data() + i, 8);
            combine(w);
        }
        std::uint64_t tail = 0;
        if (i < bytes.size()) std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
        combine(tail);
    }
    void combine(const std::string &text) { combine(std::string_view(text)); }
    void combine(const char *text) { combine(std::string_view(text)); }
    void combine(double value) {
        if (value == 0) value = 0; // -0 hashes as 0
        std::uint64_t bits;
        std::memcpy(&bits, &value, 8);
        combine(bits);
    }
    void combine(bool value) { combine(static_cast<std::uint64_t>(value ? 1 : 0)); }
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    void combine(T value) {
        combine(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
    }
    template <class T>
        requires std::is_enum_v<T>
    void combine(T value) {
        combine(static_cast<std::uint64_t>(value));
    }
    template <class T>
    void combine(const std::optional<T> &value) {
        combine(value.has_value());
        if (value) combine(*value);
    }
    template <class T>
    void combine(const std::vector<T> &values) {
        combine(static_cast<std::uint64_t>(values.size()));
        for (const T &v : values) combine(v);
    }
    // Any type with a member `void hashInto(Hasher &) const`.
    template <class T>
        requires requires(const T &t, Hasher &h) { t.hashInto(h); }
    void combine(const T &value) {
        value.hashInto(*this);
    }

    template <class... Ts>
    void combineAll(const Ts &...values) {
        (combine(values), ...);
    }

    std::size_t value() const { return static_cast<std::size_t>(state_); }

private:
    std::uint64_t state_ = 0;
};

template <class... Ts>
std::size_t hashValues(const Ts &...values) {
    Hasher h;
    h.combineAll(values...);
    return h.value();
}

} // namespace kit

// std::hash for every kit value that can hash itself, so they work as keys of unordered containers.
#define KIT_STD_HASH(Type)                                                                         \
    template <>                                                                                    \
    struct std::hash<Type> {                                                                       \
        std::size_t operator()(const Type &v) const { return ::kit::hashValues(v); }               \
    }
