#include "api/api_headers.h"

#include "api/api_error.h"

namespace kit {

std::optional<std::string> APIHeaders::operator[](std::string_view name) const {
    std::string lower(name);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (const Field &f : fields)
        if (f.name == lower) return f.value;
    return std::nullopt;
}

std::optional<std::string> APIHeaders::single(std::string_view name) const {
    const Field *found = nullptr;
    for (const Field &f : fields) {
        if (f.name != name) continue;
        if (found) throw APIConnectionError::malformed("The response repeats its " + std::string(name) + " header.");
        found = &f;
    }
    if (!found) return std::nullopt;
    return found->value;
}

}  // namespace kit
