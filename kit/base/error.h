#pragma once

#include <stdexcept>
#include <string>

namespace kit {

// Every failure the kit reports is an Error (cancellation is not one). The description is kept
// whole, so a sentence that quotes text with a NUL byte is not cut at it as what() would be.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string &description) : std::runtime_error(description), description_(description) {}
    const std::string &description() const { return description_; }

private:
    std::string description_;
};

} // namespace kit
