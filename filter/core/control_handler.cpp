#include "filter/core/control_handler.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace nv::filter {

namespace {
constexpr double twoTo53 = 9007199254740992.0;
}

std::optional<int64_t> ControlHandler::integer(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    switch (value->type()) {
        case nlohmann::json::value_t::number_unsigned: {
            const uint64_t v = value->get<uint64_t>();
            if (v >= (uint64_t{1} << 53)) return std::nullopt;
            return static_cast<int64_t>(v);
        }
        case nlohmann::json::value_t::number_integer: {
            const int64_t v = value->get<int64_t>();
            if (v <= -(int64_t{1} << 53) || v >= (int64_t{1} << 53)) return std::nullopt;
            return v;
        }
        case nlohmann::json::value_t::number_float: {
            const double d = value->get<double>();
            if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= twoTo53) return std::nullopt;
            return static_cast<int64_t>(d);
        }
        default:
            return std::nullopt;
    }
}

std::optional<uint64_t> ControlHandler::unsignedInteger(const nlohmann::json* value) {
    // The parser gives a digits-only token that fits 64 bits the unsigned type; a minus sign
    // (even on zero) makes it signed, and a fraction, an exponent or overflow a float.
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    return value->get<uint64_t>();
}

}  // namespace nv::filter
