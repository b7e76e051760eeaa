// Durations as nanosecond counts and their text form: "15m0s", "1h0m0s", "1.5s",
// "250ms", "1µs", "0s".
#pragma once

#include <chrono>
#include <string>

namespace nv::base {

using Duration = std::chrono::nanoseconds;

std::string duration_text(Duration d);

}  // namespace nv::base
