#pragma once

#include <stdexcept>
#include <string>

namespace kit {

// Every failure the kit reports is an Error (cancellation is not one).
class Error : public std::runtime_error {
public:
    explicit Error(const std::string &description) : std::runtime_error(description) {}
    std::string description() const { return what(); }
};

} // namespace kit
