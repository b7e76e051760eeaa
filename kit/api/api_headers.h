#pragma once

// The header fields of one answer, in arrival order, names in lower case, repeats kept.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct APIHeaders {
    struct Field {
        std::string name;
        std::string value;
        friend bool operator==(const Field &, const Field &) = default;
    };

    std::vector<Field> fields;

    // The first field named name, lower-cased first; nothing when none is.
    std::optional<std::string> operator[](std::string_view name) const;
    // The one field named exactly name: nothing when none, its value when one, and
    // APIConnectionError.malformed "The response repeats its <name> header." when more.
    std::optional<std::string> single(std::string_view name) const;

    friend bool operator==(const APIHeaders &, const APIHeaders &) = default;
};

}  // namespace kit
