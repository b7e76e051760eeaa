#pragma once

#include <cstdint>
#include <string>

/* "1d 1h 1m 1s", "1h 0m 0s", "1m 5s" or "59s". */
std::string uptime_human(uint64_t seconds);
