// The control protocol's number rules, shared by every request reader.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace nv::filter {

struct ControlHandler {
    // A JSON number, not a boolean, whose value is a whole number of magnitude below 2^53
    // (so 5.0 reads as 5). A null pointer stands for an absent member.
    static std::optional<int64_t> integer(const nlohmann::json* value);
    // An integer token of digits only, at most 18446744073709551615: fractions, exponents,
    // negative values (-0 included) and overflow are refused. `unsigned` is a C++ keyword.
    static std::optional<uint64_t> unsignedInteger(const nlohmann::json* value);
};

}  // namespace nv::filter
