#include "config_test_support.h"

namespace nv_test {

std::string make_dir(const std::string &path, mode_t mode) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0700);
    ::mkdir(path.c_str(), mode);
    ::chmod(path.c_str(), mode);
    return path;
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<TestUser> test_user() {
    if (geteuid() != 0) return std::nullopt;
    const char *name = "nv-test";
    if (getpwnam(name) == nullptr &&
        std::system("useradd --system --no-create-home --shell /usr/sbin/nologin nv-test >/dev/null 2>&1") != 0 &&
        getpwnam(name) == nullptr)
        return std::nullopt;
    struct passwd *pw = getpwnam(name);
    if (pw == nullptr) return std::nullopt;
    return TestUser{pw->pw_uid, pw->pw_gid};
}

size_t count_of(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

void reset_running() {
    nv_config_cleanup_direction(&g_config);
    nv_config_set_defaults(&g_config);
    g_config.loaded = false;
    g_config.config_path[0] = '\0';
    nv_config_set_running_version(nullptr);
}

} /* namespace nv_test */
