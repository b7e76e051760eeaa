#pragma once

// An untyped JSON value: seven cases, objects without member order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json5.h"

namespace kit {

struct APIJSONValue {
    using Array = std::vector<APIJSONValue>;
    using Object = std::map<std::string, APIJSONValue>;

    std::variant<bool, std::int64_t, double, std::string, Array, Object, std::nullptr_t> data;

    // The name that messages about undecodable data give this type.
    static constexpr std::string_view typeName = "APIJSONValue";

    // Tries null, boolean, signed 64-bit integer, double, text, list, object in that order; the
    // first that succeeds gives the case, so a whole number such as 1.0 reads as integer(1).
    static APIJSONValue decode(const json5::Decoder &decoder);

    const bool *boolean() const { return std::get_if<bool>(&data); }
    const std::int64_t *integer() const { return std::get_if<std::int64_t>(&data); }
    const double *number() const { return std::get_if<double>(&data); }
    const std::string *string() const { return std::get_if<std::string>(&data); }
    const Array *array() const { return std::get_if<Array>(&data); }
    const Object *object() const { return std::get_if<Object>(&data); }
    bool isNull() const { return std::holds_alternative<std::nullptr_t>(data); }

    // Reads one JSON text in the strict form engine answers use.
    static APIJSONValue parse(std::string_view text);
    // One compact JSON text: members sorted by name, integers exact, doubles shortest round trip;
    // NaN and the infinities throw json::WriteError.
    std::string encode() const;
    void encodeInto(std::string &out) const;

    // The text of a string; nothing for every other case.
    std::optional<std::string> stringValue() const;
    // The member under key on an object (a JSON null member gives the null value); nothing when
    // the key is missing or the value is not an object.
    std::optional<APIJSONValue> operator[](std::string_view key) const;

    // integer gives itself; number gives its value when finite, whole and below 9.2e18 in
    // magnitude; every other case none.
    std::optional<std::int64_t> integerValue() const;

    // Same case and equal payloads: an integer never equals a number, NaN never equals itself.
    friend bool operator==(const APIJSONValue &, const APIJSONValue &) = default;
};

}  // namespace kit
