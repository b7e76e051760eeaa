#pragma once

// The application's own reading of the installed engine configuration: where the SQLite flow
// history lies with its retention and cap, the local API socket, the capture interface and the
// MCP server's token file. Forgiving where the engine is strict: it takes what it needs and,
// among several candidates, the one the engine would use (the first written in the file).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "api/api_json_value.h"
#include "base/json5.h"
#include "traffic/backend_service_configuration.h"
#include "traffic/configuration_error.h"
#include "traffic/local_api.h"

namespace kit {

class EngineConfigLookup;

struct LiveBackendConfiguration {
    using ConfigurationError = kit::ConfigurationError;

    // The developer team identifier, ".group.", then the bundle identifier com.vantrel.norvane.
    static std::string appGroup();

    struct Document {
        using MacOS = BackendServiceConfiguration::Document::MacOS;

        struct SQLite {
            struct Retention {
                bool enabled = false;
                std::optional<std::int64_t> maxAgeSeconds;
                std::optional<std::int64_t> maxMegabytes;
                friend bool operator==(const Retention &, const Retention &) = default;
            };
            std::optional<std::string> layout;
            std::optional<std::string> path;
            std::optional<Retention> retention;
            friend bool operator==(const SQLite &, const SQLite &) = default;
        };

        struct Parquet {
            struct Retention {
                bool enabled = true;
                std::int64_t maxAgeSeconds = 2592000;
                std::int64_t maxMegabytes = 4096;
                bool requireShippedMarker = false;
                friend bool operator==(const Retention &, const Retention &) = default;
            };
            std::string path;
            Retention retention;

            // The member names a Parquet back end, and its retention object, may have.
            static const std::set<std::string> &keys();
            static const std::set<std::string> &retentionKeys();
            // 1 to 63 bytes of ASCII letters, digits, "-", "." and "_", and not "." or "..".
            static bool sourceIDValid(std::string_view text);

            struct Whole {
                enum class Kind { number, nothing, invalid };
                Kind kind = Kind::nothing;
                std::int64_t value = 0;
                friend bool operator==(const Whole &, const Whole &) = default;
            };
            // An absent value is nothing; a whole number inside [low, high] is kept; anything
            // else is invalid.
            static Whole whole(const APIJSONValue *value, std::int64_t low, std::int64_t high);

            // The back end when every check passes (exact member names).
            static std::optional<Parquet> read(const APIJSONValue &entry);

            friend bool operator==(const Parquet &, const Parquet &) = default;
        };

        struct Backends {
            std::optional<SQLite> sqlite;
            std::optional<Parquet> parquet;
            // Several candidates were enabled and their order in the file is unknown: none chosen.
            bool sqliteUnclear = false;
            bool parquetUnclear = false;
            friend bool operator==(const Backends &, const Backends &) = default;
        };

        struct Logger {
            bool enabled = true;
            std::optional<Backends> backends;
            friend bool operator==(const Logger &, const Logger &) = default;
        };

        std::optional<Logger> flow_logger;
        std::optional<LocalAPISection> api;
        std::optional<MacOS> macos;

        // Reads a parsed file. rawBytes are the file's bytes, the only source of member order.
        // A top level that is not an object, or a wrongly typed macos section, fails with the
        // "not valid JSONC" sentence.
        static Document read(const json5::Value &top, std::optional<std::string_view> rawBytes);

        friend bool operator==(const Document &, const Document &) = default;
    };

    std::filesystem::path configURL;
    std::filesystem::path databaseURL;
    LocalAPIEndpoint::Result localAPI;
    std::filesystem::path mcpTokenURL;
    std::string mcpEndpointURL;
    std::optional<std::int64_t> retentionDays;
    std::optional<std::int64_t> databaseCapBytes;
    std::optional<std::string> captureInterface;
    bool isInstalled = false;

    // The installed configuration (or the file NORVANE_CONFIG names, which is not installed).
    static LiveBackendConfiguration resolve(const Environment &environment,
                                            const std::optional<std::filesystem::path> &libraryDirectory,
                                            std::uint32_t userID);
    // Bytes already loaded.
    LiveBackendConfiguration(const std::filesystem::path &configURL, std::string_view data, std::uint32_t userID);
    LiveBackendConfiguration(const std::filesystem::path &configURL, const Document &document, std::uint32_t userID);

    // Any failure is "The nv-dpi configuration is not valid JSONC."
    static Document decode(std::string_view data);
    // A configured path: "~" expanded, relative paths beside the configuration file, standardised.
    static std::filesystem::path resolved(const std::string &path, const std::filesystem::path &configURL);
};

} // namespace kit
