#pragma once

// Where the services' shared files live: the App Group container and the engine configuration
// file in it (or the file NORVANE_CONFIG names).

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/json5.h"
#include "traffic/local_api.h"

namespace kit {

using Environment = std::map<std::string, std::string>;

// The environment of this process, as a map.
Environment processEnvironment();

// The loopback endpoint of the MCP server.
inline constexpr std::string_view mcpEndpoint = "http://127.0.0.1:8745/mcp";

// Where the background services and their shared files are. Asks less of the file than the
// engine configuration reading: no flow logger section is needed.
struct BackendServiceConfiguration {
    // The parts of the file read here (exact member names; everything else ignored).
    struct Document {
        struct MacOS {
            std::optional<std::string> capture_interface;
            friend bool operator==(const MacOS &, const MacOS &) = default;
        };
        std::optional<MacOS> macos;
        std::optional<LocalAPISection> api;

        // A top level that is not an object, a macos that is not an object, or a capture
        // interface that is neither text nor null fail with a ConfigurationError.
        static Document read(const json5::Value &top);
    };

    std::optional<std::string> captureInterface; // the primary interface when the file names none
    std::filesystem::path configURL;
    std::filesystem::path mcpTokenURL; // mcp-token beside the configuration file
    std::string mcpEndpointURL;
    LocalAPIEndpoint::Result localAPI;

    // The read-only token file mcp-read-token beside mcp-token.
    std::filesystem::path mcpReadTokenURL() const { return mcpTokenURL.parent_path() / "mcp-read-token"; }

    // Reads the file at configurationURL. Fails with "Cannot read the installed nv-dpi
    // configuration at <path>." or "The nv-dpi configuration is not valid JSONC."
    static BackendServiceConfiguration resolve(const Environment &environment,
                                               const std::optional<std::filesystem::path> &libraryDirectory,
                                               std::uint32_t userID);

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
