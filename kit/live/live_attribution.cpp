#include "live/live_attribution.h"

namespace kit {

namespace {
std::string escapedPart(std::string_view part) {
    std::string out;
    out.reserve(part.size());
    for (const char c : part) {
        if (c == '%') out += "%25";
        else if (c == LiveAttribution::separator) out += "%1F";
        else out += c;
    }
    return out;
}
} // namespace

std::string LiveAttribution::compositeKey(std::string_view application, std::string_view app) {
    return escapedPart(application) + separator + escapedPart(app);
}

} // namespace kit
