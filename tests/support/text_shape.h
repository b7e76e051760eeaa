#pragma once

#include <string_view>

namespace nvtest {

/* Whether text has the shape of pattern: '#' stands for one decimal digit, every other byte
 * for itself. Log lines and time stamps are checked this way instead of with <regex>, which
 * costs every including test file seconds of compile time. */
bool matches_shape(std::string_view text, std::string_view pattern);

} // namespace nvtest
