#pragma once

// The engine's answer to GET /v1/capabilities, and the compatibility gate: reading it refuses an
// engine that speaks another API version or requires a feature this application does not know.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_json_value.h"
#include "base/json5.h"

namespace kit {

struct APICapabilities {
    struct Availability {
        bool available = false;
        std::optional<std::string> reason;

        Availability() = default;
        Availability(bool available, std::optional<std::string> reason)
            : available(available), reason(std::move(reason)) {}
        static Availability decode(const json5::Decoder &decoder);
        friend bool operator==(const Availability &, const Availability &) = default;
    };

    struct Operation {
        std::string name;
        std::optional<std::string> owner;
        std::string operationClass;  // JSON "class"; free text ("read", "control")
        bool available = false;
        std::optional<std::string> reason;

        static Operation decode(const json5::Decoder &decoder);
        friend bool operator==(const Operation &, const Operation &) = default;
    };

    // "available" and "reason" sit flat in the live object.
    struct Live {
        Availability availability;
        std::vector<std::string> fields;
        std::vector<std::string> columns;
        std::vector<std::string> operations;
        std::map<std::string, std::int64_t> limits;  // only the members whose value is an integer

        static Live decode(const json5::Decoder &decoder);
        friend bool operator==(const Live &, const Live &) = default;
    };

    struct History {
        Availability availability;
        std::optional<std::int64_t> maxDelaySec;

        History() = default;
        History(Availability availability, std::optional<std::int64_t> maxDelaySec)
            : availability(std::move(availability)), maxDelaySec(maxDelaySec) {}
        static History decode(const json5::Decoder &decoder);
        friend bool operator==(const History &, const History &) = default;
    };

    // The application's side of the gate, apart from the engine's fields of the same meaning.
    static constexpr std::int64_t supportedAPIVersion = 1;
    static const std::set<std::string> &understoodFeatures();
    static constexpr std::string_view typeName = "APICapabilities";

    std::int64_t apiVersion = 0;
    std::vector<std::string> requiredFeatures;
    std::optional<std::string> backendID;
    std::optional<std::string> backendIDUnavailable;
    std::string engineInstance;
    APIJSONValue build{nullptr};
    std::vector<Operation> operations;
    Availability catalogue;
    Availability policyPublication;
    Live live;
    std::optional<History> history;

    // Refusals are APIConnectionError::updateRequired; every other fault is the reader's DecodeError.
    static APICapabilities decode(const json5::Decoder &decoder);

    // The first operation of that exact name.
    std::optional<Operation> operation(std::string_view named) const;

    friend bool operator==(const APICapabilities &, const APICapabilities &) = default;
};

}  // namespace kit
