#pragma once

// What the readings of the installed engine configuration share: the App Group that places
// the file, and the one error every reading fails with.

#include <string>

#include "base/error.h"

namespace kit {

struct LiveBackendConfiguration {
    // A complete sentence meant for the user; no codes.
    class ConfigurationError : public Error {
    public:
        explicit ConfigurationError(const std::string &sentence) : Error(sentence) {}
        friend bool operator==(const ConfigurationError &a, const ConfigurationError &b) {
            return a.description() == b.description();
        }
    };

    // The developer team identifier, ".group.", then the bundle identifier com.vantrel.norvane.
    static std::string appGroup();
};

} // namespace kit
