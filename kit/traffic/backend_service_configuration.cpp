#include "traffic/backend_service_configuration.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <norvane/team_id.h>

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

namespace {

// The home directory of a user from the password database; nothing when it has none.
std::optional<std::string> passwordHome(const char *name) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    const int rc = name ? getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found)
                        : getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
}

std::filesystem::path homeDirectory() {
    const char *home = std::getenv("HOME");
    if (home && *home) return home;
    return passwordHome(nullptr).value_or("/");
}

// "~" and "~/…" from the home directory, "~name/…" from the password database; any other text,
// and a user the database does not know, unchanged.
std::string expandedTilde(const std::string &path) {
    if (path.empty() || path[0] != '~') return path;
    const auto slash = path.find('/');
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    if (user.empty()) return homeDirectory().string() + rest;
    if (const auto home = passwordHome(user.c_str())) return *home + rest;
    return path;
}

} // namespace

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
