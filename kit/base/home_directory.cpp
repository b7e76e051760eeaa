#include "base/home_directory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace kit {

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

} // namespace

std::filesystem::path homeDirectory() {
    const char *home = std::getenv("HOME");
    if (home && *home) return home;
    return passwordHome(nullptr).value_or("/");
}

std::string expandedTilde(const std::string &path) {
    if (path.empty() || path[0] != '~') return path;
    const auto slash = path.find('/');
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    if (user.empty()) return homeDirectory().string() + rest;
    if (const auto home = passwordHome(user.c_str())) return *home + rest;
    return path;
}

} // namespace kit
