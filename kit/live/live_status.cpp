#include "live/live_status.h"

namespace kit {

std::string LiveStatus::message() const {
    switch (value.index()) {
    case 0: return std::get<Disconnected>(value).reason;
    case 1: return "Connecting to Live Traffic\xE2\x80\xA6";
    case 2: return "Measuring the First Live Interval\xE2\x80\xA6";
    case 3: return "Live";
    default: return "Incomplete interval. Waiting for a fresh measurement.";
    }
}

} // namespace kit
