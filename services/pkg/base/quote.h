// Text in double quotes with escapes, as the %q verb prints it: printable characters
// stay, the usual backslash escapes are used, other characters become \xNN, \uNNNN or
// \UNNNNNNNN, and bytes that are not UTF-8 become \xNN.
#pragma once

#include <string>
#include <string_view>

namespace nv::base {

std::string quote(std::string_view text);

}  // namespace nv::base
