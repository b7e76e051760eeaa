#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kit {

// The interface a capture watches when the configuration names none: the interface of the
// default route, else the first interface that is up and not loopback, else "eth0".
std::string primaryInterface();

// The interface of the first default route (destination and mask 0, flag up) in the text of
// /proc/net/route; nothing when there is none.
std::optional<std::string> defaultRouteInterface(std::string_view routeTable);

} // namespace kit
