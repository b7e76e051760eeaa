#include "traffic/live_backend_configuration.h"

#include "base/home_directory.h"
#include "traffic/configuration_file.h"
#include "traffic/history_retention.h"
#include "traffic/primary_interface.h"

namespace kit {

LiveBackendConfiguration LiveBackendConfiguration::resolve(const Environment &environment,
                                                           const std::optional<std::filesystem::path> &libraryDirectory,
                                                           std::uint32_t userID) {
    const std::filesystem::path url = BackendServiceConfiguration::configurationURL(environment, libraryDirectory);
    LiveBackendConfiguration configuration(url, decode(readConfigurationFile(url)), userID);
    configuration.isInstalled = !environment.contains("NORVANE_CONFIG");
    return configuration;
}

LiveBackendConfiguration::LiveBackendConfiguration(const std::filesystem::path &configURL, std::string_view data,
                                                   std::uint32_t userID)
    : LiveBackendConfiguration(configURL, decode(data), userID) {}

LiveBackendConfiguration::LiveBackendConfiguration(const std::filesystem::path &url, const Document &document,
                                                   std::uint32_t userID)
    : localAPI(LocalAPIEndpoint::resolve(document.api, userID)) {
    const Document::Backends *backends =
        document.flow_logger && document.flow_logger->backends ? &*document.flow_logger->backends : nullptr;
    if (backends && backends->sqliteUnclear)
        throw ConfigurationError("Several SQLite backends with the normalized layout are enabled, and Norvane cannot "
                                 "tell which one nv-dpi lists first. Keep one.");
    if (!backends || !backends->sqlite)
        throw ConfigurationError("SQLite history is not enabled in the nv-dpi configuration.");
    const Document::SQLite &sqlite = *backends->sqlite;
    if (sqlite.layout != "normalized") throw ConfigurationError("Norvane requires the normalized nv-dpi SQLite layout.");
    const auto blank = [](const std::string &text) {
        return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
    };
    if (!sqlite.path || blank(*sqlite.path)) throw ConfigurationError("The nv-dpi SQLite history path is missing.");

    configURL = url.lexically_normal();
    databaseURL = resolved(*sqlite.path, url);
    mcpTokenURL = configURL.parent_path() / "mcp-token";
    mcpEndpointURL = std::string(mcpEndpoint);
    const Document::SQLite::Retention retention = sqlite.retention.value_or(Document::SQLite::Retention{});
    const HistoryRetention figures(retention.enabled, retention.maxAgeSeconds, retention.maxMegabytes);
    retentionDays = figures.days;
    databaseCapBytes = figures.capBytes;
    captureInterface = document.macos && document.macos->capture_interface ? *document.macos->capture_interface
                                                                            : primaryInterface();
}

LiveBackendConfiguration::Document LiveBackendConfiguration::decode(std::string_view data) {
    json5::Value top;
    try {
        top = json5::parse(data);
    } catch (const Error &) {
        throw ConfigurationError("The nv-dpi configuration is not valid JSONC.");
    }
    try {
        return Document::read(top, data);
    } catch (const ConfigurationError &) {
        throw;
    } catch (const std::exception &) {
        throw ConfigurationError("The nv-dpi configuration is not valid JSONC.");
    }
}

std::filesystem::path LiveBackendConfiguration::resolved(const std::string &path, const std::filesystem::path &configURL) {
    const std::string expanded = expandedTilde(path);
    if (!expanded.empty() && expanded[0] == '/') return std::filesystem::path(expanded).lexically_normal();
    return (configURL.lexically_normal().parent_path() / expanded).lexically_normal();
}

} // namespace kit
