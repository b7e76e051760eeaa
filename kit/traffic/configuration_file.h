#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kit {

// The engine's own limit on its configuration file; a larger file cannot be its configuration.
inline constexpr std::size_t maximumConfigurationBytes = 1048576;

// The whole file, or a ConfigurationError "Cannot read the installed nv-dpi configuration at
// <path>." when it cannot be read or is larger than the limit.
std::string readConfigurationFile(const std::filesystem::path &path);

} // namespace kit
