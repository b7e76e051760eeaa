#pragma once

// The engine's local API socket as the api section of config.jsonc sets it: a tolerant reading
// of the section, and the checked endpoint or the sentence that says why there is none.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/json5.h"
#include "traffic/configuration_error.h"

namespace kit {

struct LocalAPISection {
    struct API {
        struct Local {
            std::optional<std::string> socket_path;
            std::optional<std::int64_t> owner;
            friend bool operator==(const Local &, const Local &) = default;
        };
        std::optional<bool> enabled;
        std::optional<Local> local;
        friend bool operator==(const API &, const API &) = default;
    };

    std::optional<API> value;           // absent when the section could not be read
    std::optional<std::string> problem; // the member path of the failure ("api.local.owner"), or "api"

    // Never fails: the first problem is kept instead. The decoder stands at the api member.
    static LocalAPISection read(const json5::Decoder &api);
    // The section of a whole configuration document; nothing when api is absent or null.
    static std::optional<LocalAPISection> fromDocument(const json5::Value &document);

    friend bool operator==(const LocalAPISection &, const LocalAPISection &) = default;
};

struct LocalAPIEndpoint {
    std::string socketPath; // absolute, exactly as configured
    std::uint32_t serviceUID = 0;

    using Result = std::variant<LocalAPIEndpoint, ConfigurationError>;
    // userID: the user the application runs as.
    static Result resolve(const std::optional<LocalAPISection> &section, std::uint32_t userID);

    friend bool operator==(const LocalAPIEndpoint &, const LocalAPIEndpoint &) = default;
};

} // namespace kit
