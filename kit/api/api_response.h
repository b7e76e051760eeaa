#pragma once

// One decoded answer of the engine.

#include <cstdint>
#include <string>

#include "api/api_bytes.h"
#include "api/api_headers.h"

namespace kit {

template <class T>
struct APIResponse {
    std::int64_t status = 0;
    APIHeaders headers;
    std::string requestID;
    std::string engineInstance;
    T data;
    APIBytes body;  // the undecoded envelope as received
};

}  // namespace kit
