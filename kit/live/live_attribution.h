#pragma once

// Keys of live rows attributed to local applications.

#include <string>
#include <string_view>

namespace kit {

struct LiveAttribution {
    // U+001F, which joins the parts of composite keys.
    static constexpr char separator = '\x1F';
    // "application<US>app", each part with "%" written "%25" and U+001F written "%1F".
    static std::string compositeKey(std::string_view application, std::string_view app);
};

} // namespace kit
