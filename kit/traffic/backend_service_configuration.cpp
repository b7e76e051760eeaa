#include "traffic/backend_service_configuration.h"

#include <cstdlib>

#include <norvane/team_id.h>

#include "base/home_directory.h"
#include "traffic/configuration_file.h"
#include "traffic/primary_interface.h"
#include "traffic/live_backend_configuration.h"

extern char **environ;

namespace kit {

std::string LiveBackendConfiguration::appGroup() { return std::string(NORVANE_TEAM_ID) + ".group.com.vantrel.norvane"; }

Environment processEnvironment() {
    Environment out;
    for (char **e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return out;
}

std::filesystem::path BackendServiceConfiguration::groupContainerURL(
    const std::optional<std::filesystem::path> &libraryDirectory) {
    if (libraryDirectory)
        return (*libraryDirectory / "Group Containers" / LiveBackendConfiguration::appGroup() / "").lexically_normal();
    std::filesystem::path data;
    const char *xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) data = xdg;
    else data = homeDirectory() / ".local" / "share";
    return (data / "norvane" / "").lexically_normal();
}

std::filesystem::path BackendServiceConfiguration::configurationURL(
    const Environment &environment, const std::optional<std::filesystem::path> &libraryDirectory) {
    if (const auto it = environment.find("NORVANE_CONFIG"); it != environment.end()) {
        std::filesystem::path path = expandedTilde(it->second);
        if (!path.is_absolute()) path = std::filesystem::current_path() / path;
        return path.lexically_normal();
    }
    return (groupContainerURL(libraryDirectory) / "config.jsonc").lexically_normal();
}

} // namespace kit

namespace kit {

BackendServiceConfiguration::Document BackendServiceConfiguration::Document::read(const json5::Value &top) {
    const ConfigurationError notValid("The nv-dpi configuration is not valid JSONC.");
    const json5::Object *object = top.object();
    if (!object) throw notValid;
    Document document;
    if (const json5::Value *macos = object->find("macos"); macos && !macos->isNull()) {
        const json5::Object *fields = macos->object();
        if (!fields) throw notValid;
        MacOS section;
        if (const json5::Value *interface = fields->find("capture_interface"); interface && !interface->isNull()) {
            if (!interface->string()) throw notValid;
            section.capture_interface = *interface->string();
        }
        document.macos = section;
    }
    document.api = LocalAPISection::fromDocument(top);
    return document;
}

BackendServiceConfiguration BackendServiceConfiguration::resolve(
    const Environment &environment, const std::optional<std::filesystem::path> &libraryDirectory, std::uint32_t userID) {
    const std::filesystem::path url = configurationURL(environment, libraryDirectory);
    const std::string bytes = readConfigurationFile(url);
    json5::Value top;
    try {
        top = json5::parse(bytes);
    } catch (const Error &) {
        throw ConfigurationError("The nv-dpi configuration is not valid JSONC.");
    }
    const Document document = Document::read(top);
    BackendServiceConfiguration configuration{
        .captureInterface = document.macos && document.macos->capture_interface ? *document.macos->capture_interface
                                                                                : primaryInterface(),
        .configURL = url,
        .mcpTokenURL = url.parent_path() / "mcp-token",
        .mcpEndpointURL = std::string(mcpEndpoint),
        .localAPI = LocalAPIEndpoint::resolve(document.api, userID),
    };
    return configuration;
}

} // namespace kit
