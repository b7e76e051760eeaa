#include "api/api_json_value.h"

#include <cmath>

#include "base/json_writer.h"

namespace kit {

namespace {

// Every JSON value is accepted, so no member path is kept for messages: building one per member
// would cost more than the value itself.
APIJSONValue fromValue(const json5::Value &value) {
    if (value.isNull()) return {nullptr};
    if (const bool *b = value.boolean()) return {*b};
    if (const json5::Number *n = value.number()) {
        if (n->integer) return {*n->integer};
        // The reader's rule for a whole double: finite, no fraction, within [-2^63, 2^63).
        const double d = n->value;
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return {static_cast<std::int64_t>(d)};
        return {d};
    }
    if (const std::string *s = value.string()) return {*s};
    if (const json5::Array *a = value.array()) {
        APIJSONValue::Array out;
        out.reserve(a->size());
        for (const json5::Value &element : *a) out.push_back(fromValue(element));
        return {std::move(out)};
    }
    APIJSONValue::Object out;
    for (const auto &[name, member] : value.object()->members) out.insert_or_assign(name, fromValue(member));
    return {std::move(out)};
}

}  // namespace

APIJSONValue APIJSONValue::decode(const json5::Decoder &decoder) { return fromValue(decoder.value()); }

APIJSONValue APIJSONValue::parse(std::string_view text) {
    const json5::Value value = json5::parse(text, json5::Syntax::strict);
    return decode(json5::Decoder(value));
}

std::string APIJSONValue::encode() const {
    std::string out;
    encodeInto(out);
    return out;
}

void APIJSONValue::encodeInto(std::string &out) const {
    if (const bool *b = boolean()) {
        out += *b ? "true" : "false";
    } else if (const std::int64_t *i = integer()) {
        json::appendInteger(out, *i);
    } else if (const double *d = number()) {
        json::appendDouble(out, *d);
    } else if (const std::string *s = string()) {
        json::appendString(out, *s);
    } else if (const Array *a = array()) {
        out += '[';
        for (std::size_t k = 0; k < a->size(); ++k) {
            if (k) out += ',';
            (*a)[k].encodeInto(out);
        }
        out += ']';
    } else if (const Object *o = object()) {
        out += '{';
        bool first = true;
        for (const auto &[name, member] : *o) {
            if (!first) out += ',';
            first = false;
            json::appendString(out, name);
            out += ':';
            member.encodeInto(out);
        }
        out += '}';
    } else {
        out += "null";
    }
}

std::optional<std::string> APIJSONValue::stringValue() const {
    if (const std::string *s = string()) return *s;
    return std::nullopt;
}

std::optional<APIJSONValue> APIJSONValue::operator[](std::string_view key) const {
    const Object *o = object();
    if (!o) return std::nullopt;
    const auto found = o->find(std::string(key));
    if (found == o->end()) return std::nullopt;
    return found->second;
}

std::optional<std::int64_t> APIJSONValue::integerValue() const {
    if (const std::int64_t *i = integer()) return *i;
    if (const double *d = number()) {
        if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

}  // namespace kit
