#pragma once

// Where the services' shared files live: the App Group container and the engine configuration
// file in it (or the file NORVANE_CONFIG names).

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kit {

using Environment = std::map<std::string, std::string>;

// The environment of this process, as a map.
Environment processEnvironment();

struct BackendServiceConfiguration {
    // NORVANE_CONFIG when the environment has it (whatever its value): "~", "~/…" and "~user/…"
    // expanded, relative to the working directory, standardised without resolving links.
    // Otherwise config.jsonc in the App Group container.
    static std::filesystem::path configurationURL(const Environment &environment,
                                                  const std::optional<std::filesystem::path> &libraryDirectory);

    // A directory path ending in "/". Without a library directory, the application's data folder
    // ${XDG_DATA_HOME:-$HOME/.local/share}/norvane/ (an empty or relative XDG_DATA_HOME is ignored;
    // without HOME the password database names the home). With one, its
    // "Group Containers/<appGroup>/". Nothing is created.
    static std::filesystem::path groupContainerURL(const std::optional<std::filesystem::path> &libraryDirectory);
};

} // namespace kit
