#pragma once

/* Private temporary trees, environment guards and a non-root user for the configuration tests. */

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/config_build.h"
#include "nv/nv_config.h"
#include "nv/nv_config_diag.h"
#include "support/temp_dir.h"

namespace nv_test {

using PrivateDir = nvtest::temp_dir;

/* mkdir -p with the last level's mode set exactly (umask does not apply). */
std::string make_dir(const std::string &path, mode_t mode = 0700);

void write_file(const std::string &path, const std::string &bytes);

/* Sets or unsets one environment variable for a scope and puts the old value back. */
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

/* Runs the process in a different working folder for a scope. */
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string &path) {
        char *old = getcwd(nullptr, 0);
        old_ = old != nullptr ? old : "/";
        std::free(old);
        if (::chdir(path.c_str()) != 0) ADD_FAILURE() << "chdir " << path;
    }
    ~ScopedCwd() { (void)::chdir(old_.c_str()); }

private:
    std::string old_;
};

struct TestUser {
    uid_t uid;
    gid_t gid;
};

/* The unprivileged account the tests drop to; created once when the tests run as root. */
std::optional<TestUser> test_user();

/* Runs fn in a child process as user and returns what it wrote, or nullopt when the child failed. */
template <typename Fn>
std::optional<std::string> run_as(const TestUser &user, Fn fn) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
            ::setresuid(user.uid, user.uid, user.uid) != 0)
            ::_exit(2);
        std::string out = fn();
        ssize_t written = ::write(fds[1], out.data(), out.size());
        ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 3);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

size_t count_of(const std::string &text, const std::string &needle);

/* Runs fn with stderr and diagnostics captured. */
struct Captured {
    std::string log;
    nv_config_diagnostics diag;
};
template <typename Fn>
Captured capture(Fn fn) {
    Captured out{};
    nv_config_diag_capture(&out.diag);
    testing::internal::CaptureStderr();
    fn();
    out.log = testing::internal::GetCapturedStderr();
    nv_config_diag_capture(nullptr);
    return out;
}

void reset_running();

/* A private tree with plug-in folders and a writer for config files that use them. */
class ConfigTree : public testing::Test {
protected:
    void SetUp() override { reset_running(); }
    void TearDown() override { reset_running(); }

    std::string document(const std::string &engine_extra = "", const std::string &rest = "",
                         const char *trust = "permissive") const {
        return "// engine configuration\n{\n  \"version\": 3,\n  \"engine\": {\"plugin_trust\": {\"mode\": \"" +
               std::string(trust) + "\"}, \"plugin_root\": \"" + plugins + "\", \"plugin_override_root\": \"" +
               overrides + "\"" + engine_extra +
               "},\n  \"direction\": {\"local_subnets\": [\"10.0.0.0/8\"]},\n"
               "  \"flow_table\": {\"buffer_ring_bytes\": 256}" +
               rest + "\n}\n";
    }
    std::string write_config(const std::string &name, const std::string &bytes) const {
        std::string path = tree / name;
        write_file(path, bytes);
        return path;
    }

    PrivateDir tree;
    ScopedEnv home{"HOME", tree.path().c_str()};
    ScopedEnv data{"XDG_DATA_HOME", (tree / "data").c_str()};
    ScopedEnv root_env{"NV_PLUGIN_ROOT", nullptr};
    ScopedEnv override_env{"NV_PLUGIN_OVERRIDE_ROOT", nullptr};
    std::string plugins = make_dir(tree / "plugins");
    std::string overrides = make_dir(tree / "overrides");
};

} /* namespace nv_test */
