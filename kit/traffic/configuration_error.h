#pragma once

#include <string>

#include "base/error.h"

namespace kit {

// The one failure of every reading of the installed configuration: a complete sentence meant
// for the user; no codes. Two errors are equal when their sentences are.
class ConfigurationError : public Error {
public:
    explicit ConfigurationError(const std::string &sentence) : Error(sentence) {}
    friend bool operator==(const ConfigurationError &a, const ConfigurationError &b) {
        return a.description() == b.description();
    }
};

} // namespace kit
