#include "api/api_json_value.h"

#include <cmath>

namespace kit {

APIJSONValue APIJSONValue::decode(const json5::Decoder &decoder) {
    const json5::Value &value = decoder.value();
    if (value.isNull()) return {nullptr};
    if (const bool *b = value.boolean()) return {*b};
    if (const json5::Number *n = value.number()) {
        if (n->integer) return {*n->integer};
        try {
            return {decoder.decodeInt64()};
        } catch (const json5::DecodeError &) {
            return {decoder.decodeDouble()};
        }
    }
    if (const std::string *s = value.string()) return {*s};
    if (value.array()) {
        Array out;
        for (const json5::Decoder &element : decoder.elements()) out.push_back(decode(element));
        return {std::move(out)};
    }
    Object out;
    for (const auto &[name, member] : value.object()->members) {
        std::vector<std::string> path = decoder.codingPath();
        path.push_back(name);
        out.insert_or_assign(name, decode(json5::Decoder(member, std::move(path))));
    }
    return {std::move(out)};
}

std::optional<std::int64_t> APIJSONValue::integerValue() const {
    if (const std::int64_t *i = integer()) return *i;
    if (const double *d = number()) {
        if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

} // namespace kit
