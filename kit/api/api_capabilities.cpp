#include "api/api_capabilities.h"

#include "api/api_error.h"

namespace kit {

namespace {

std::optional<std::string> optionalString(const json5::Decoder &d, std::string_view name) {
    return d.decodeIfPresent(name, [](const json5::Decoder &m) { return m.decodeString(); });
}

std::vector<std::string> strings(const json5::Decoder &d) {
    std::vector<std::string> out;
    for (const json5::Decoder &e : d.elements()) out.push_back(e.decodeString());
    return out;
}

std::vector<std::string> optionalStrings(const json5::Decoder &d, std::string_view name) {
    if (auto m = d.member(name)) return strings(*m);
    return {};
}

}  // namespace

APICapabilities::Availability APICapabilities::Availability::decode(const json5::Decoder &d) {
    const bool available = d.requiredMember("available").decodeBool();
    return {available, optionalString(d, "reason")};
}

APICapabilities::Operation APICapabilities::Operation::decode(const json5::Decoder &d) {
    Operation op;
    op.name = d.requiredMember("name").decodeString();
    op.owner = optionalString(d, "owner");
    op.operationClass = d.requiredMember("class").decodeString();
    op.available = d.requiredMember("available").decodeBool();
    op.reason = optionalString(d, "reason");
    return op;
}

APICapabilities::Live APICapabilities::Live::decode(const json5::Decoder &d) {
    Live live;
    live.availability = Availability::decode(d);
    live.fields = optionalStrings(d, "fields");
    live.columns = optionalStrings(d, "columns");
    live.operations = optionalStrings(d, "operations");
    if (auto limits = d.member("limits")) {
        if (!limits->value().object())
            throw json5::DecodeError(json5::DecodeError::Kind::typeMismatch, limits->codingPath(),
                                     "Expected to decode a keyed object of limits.");
        const APIJSONValue values = APIJSONValue::decode(*limits);
        for (const auto &[name, value] : *values.object())
            if (const auto integer = value.integerValue()) live.limits.emplace(name, *integer);
    }
    return live;
}

APICapabilities::History APICapabilities::History::decode(const json5::Decoder &d) {
    Availability availability = Availability::decode(d);
    return {std::move(availability), d.decodeIfPresent("max_delay_sec", [](const json5::Decoder &m) {
                return m.decodeInt64();
            })};
}

const std::set<std::string> &APICapabilities::understoodFeatures() {
    static const std::set<std::string> features;
    return features;
}

APICapabilities APICapabilities::decode(const json5::Decoder &d) {
    APICapabilities caps;
    caps.apiVersion = d.requiredMember("api_version").decodeInt64();
    caps.requiredFeatures = strings(d.requiredMember("required_features"));
    if (caps.apiVersion != supportedAPIVersion)
        throw APIConnectionError::updateRequired("nv-dpi speaks API version " + std::to_string(caps.apiVersion) +
                                                 "; this app speaks version " + std::to_string(supportedAPIVersion) +
                                                 ".");
    std::string unknown;
    for (const std::string &feature : caps.requiredFeatures)
        if (!understoodFeatures().count(feature)) unknown += (unknown.empty() ? "" : ", ") + feature;
    if (!unknown.empty())
        throw APIConnectionError::updateRequired("nv-dpi requires features this app does not understand: " + unknown +
                                                 ".");
    caps.backendID = optionalString(d, "backend_id");
    caps.backendIDUnavailable = optionalString(d, "backend_id_unavailable");
    caps.engineInstance = d.requiredMember("engine_instance").decodeString();
    if (auto build = d.member("build")) caps.build = APIJSONValue::decode(*build);
    for (const json5::Decoder &op : d.requiredMember("operations").elements())
        caps.operations.push_back(Operation::decode(op));
    caps.catalogue = Availability::decode(d.requiredMember("catalogue"));
    caps.policyPublication = Availability::decode(d.requiredMember("policy_publication"));
    caps.live = Live::decode(d.requiredMember("live"));
    // The one lenient member: a history the engine describes in a form we cannot read is no history.
    try {
        caps.history = d.decodeIfPresent("history", [](const json5::Decoder &m) { return History::decode(m); });
    } catch (const json5::DecodeError &) {
        caps.history.reset();
    }
    return caps;
}

std::optional<APICapabilities::Operation> APICapabilities::operation(std::string_view named) const {
    for (const Operation &op : operations)
        if (op.name == named) return op;
    return std::nullopt;
}

}  // namespace kit
