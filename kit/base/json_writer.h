#pragma once

// The pieces of the kit's one compact JSON writer: strings escaped as RFC 8259 requires,
// integers exact, doubles as their shortest round-trip text. Non-finite numbers have no JSON form.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kit::json {

class WriteError : public Error {
public:
    using Error::Error;
};

void appendString(std::string &out, std::string_view text);
void appendInteger(std::string &out, std::int64_t value);
// Throws WriteError for NaN and the infinities.
void appendDouble(std::string &out, double value);

}  // namespace kit::json
