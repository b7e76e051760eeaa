#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>

#include "config/plugin_folders.h"
#include "config_test_support.h"
#include "nv/nv_config.h"
#include "nv/nv_config_diag.h"

using nv_test::make_dir;
using nv_test::PrivateDir;
using nv_test::ScopedCwd;
using nv_test::ScopedEnv;

namespace {

struct Outcome {
    int rc;
    std::string root;
    std::string override_root;
    std::string log;
    nv_config_diagnostics diag;
};

Outcome resolve(const std::string &root, const std::string &override_root, bool strict, const char *config_path,
                bool check_mode) {
    nv_config candidate{};
    std::snprintf(candidate.plugin_root, sizeof candidate.plugin_root, "%s", root.c_str());
    std::snprintf(candidate.plugin_override_root, sizeof candidate.plugin_override_root, "%s", override_root.c_str());
    candidate.plugin_trust_strict = strict;
    Outcome out{};
    nv_config_diag_capture(&out.diag);
    testing::internal::CaptureStderr();
    out.rc = nv_config_resolve_plugin_folders(&candidate, config_path, check_mode);
    out.log = testing::internal::GetCapturedStderr();
    nv_config_diag_capture(nullptr);
    out.root = candidate.plugin_root;
    out.override_root = candidate.plugin_override_root;
    return out;
}

class PluginFolders : public testing::Test {
protected:
    PrivateDir tree;
    ScopedEnv root_env{"NV_PLUGIN_ROOT", nullptr};
    ScopedEnv override_env{"NV_PLUGIN_OVERRIDE_ROOT", nullptr};
    ScopedEnv home_env{"HOME", tree.path().c_str()};
    ScopedEnv data_env{"XDG_DATA_HOME", nullptr};
};

void expect_error(const Outcome &out, const std::string &message, const char *diag_path) {
    EXPECT_EQ(out.rc, -1);
    EXPECT_NE(out.log.find("ERR engine: " + message + "\n"), std::string::npos) << out.log;
    ASSERT_EQ(out.diag.count, 1u) << out.log;
    EXPECT_STREQ(out.diag.entries[0].path, diag_path);
    EXPECT_EQ(out.diag.entries[0].message, message.substr(0, 255)); /* diagnostics keep 255 bytes */
}

TEST_F(PluginFolders, RelativeFoldersFollowTheConfigFile) {
    make_dir(tree / "etc/plugins");
    std::string config = tree / "etc/config.jsonc";
    Outcome beside = resolve("plugins", "", false, config.c_str(), false);
    EXPECT_EQ(beside.rc, 0) << beside.log;
    EXPECT_EQ(beside.root, tree / "etc/plugins");

    /* Check mode keeps the configured value when the folder is not there yet. */
    Outcome system = resolve("plugins", "overrides", false, "/etc/norvane/config.jsonc", true);
    EXPECT_EQ(system.rc, 0) << system.log;
    EXPECT_EQ(system.root, "/etc/norvane/plugins");
    EXPECT_EQ(system.override_root, "/etc/norvane/overrides");

    ScopedCwd cwd(tree.path());
    Outcome bare = resolve("plugins", "", false, "config.jsonc", true);
    EXPECT_EQ(bare.rc, 0) << bare.log;
    EXPECT_EQ(bare.root, "plugins");

    std::string long_config = "/" + std::string(240, 'c') + "/config.jsonc";
    expect_error(resolve("/usr/lib/norvane/plugins", "overrides-folder", false, long_config.c_str(), true),
                 "engine.plugin_override_root resolved against " + long_config + " is longer than 255 bytes",
                 "engine.plugin_override_root");
}

TEST_F(PluginFolders, EnvironmentReplacesFoldersVerbatim) {
    make_dir(tree / "env-overrides");
    ScopedCwd cwd(tree.path());
    {
        ScopedEnv root("NV_PLUGIN_ROOT", "rel/plugins");
        ScopedEnv over("NV_PLUGIN_OVERRIDE_ROOT", (tree / "env-overrides").c_str());
        Outcome out = resolve("/elsewhere", "", false, "/srv/norvane/config.jsonc", true);
        EXPECT_EQ(out.rc, 0) << out.log;
        EXPECT_EQ(out.root, "rel/plugins");
        EXPECT_EQ(out.override_root, tree / "env-overrides");
    }
    std::string too_long(256, 'x');
    {
        ScopedEnv root("NV_PLUGIN_ROOT", too_long.c_str());
        expect_error(resolve("/p", "", false, "/c.jsonc", true), "NV_PLUGIN_ROOT is longer than 255 bytes",
                     "engine.plugin_root");
    }
    {
        ScopedEnv over("NV_PLUGIN_OVERRIDE_ROOT", too_long.c_str());
        expect_error(resolve("/p", "", false, "/c.jsonc", true), "NV_PLUGIN_OVERRIDE_ROOT is longer than 255 bytes",
                     "engine.plugin_override_root");
    }
}

TEST_F(PluginFolders, StrictModeAcceptsOnlyInstallPrefixes) {
    /* Check mode, none of these exist: the lexical form is what gets judged. */
    struct Case {
        const char *root;
        const char *override_root;
        const char *rejected; /* the message, or nullptr when accepted */
        const char *diag_path;
    } cases[] = {
        {"/opt/norvane/new/../plugins", "", nullptr, nullptr},
        {"/usr/local/lib/norvane/./plugins//x", "/etc/norvane/new/plugins", nullptr, nullptr},
        {"/opt/norvane/../etc/plugins", "", "engine.plugin_root outside allowed prefix (strict mode): /opt/etc/plugins",
         "engine.plugin_root"},
        {"/usr/lib/norvanex/plugins", "",
         "engine.plugin_root outside allowed prefix (strict mode): /usr/lib/norvanex/plugins", "engine.plugin_root"},
        {"/etc/norvane/plugins", "", "engine.plugin_root outside allowed prefix (strict mode): /etc/norvane/plugins",
         "engine.plugin_root"},
        {"/opt/norvane/plugins", "/opt/norvane/../../etc/x",
         "engine.plugin_override_root outside allowed prefix (strict mode): /etc/x", "engine.plugin_override_root"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.root);
        Outcome out = resolve(c.root, c.override_root, true, "/etc/norvane/config.jsonc", true);
        if (c.rejected == nullptr) {
            EXPECT_EQ(out.rc, 0) << out.log;
            EXPECT_EQ(out.root, c.root);
            EXPECT_EQ(out.override_root, c.override_root);
        } else {
            expect_error(out, c.rejected, c.diag_path);
        }
    }
}

TEST_F(PluginFolders, ExistenceRulesByModeAndCheck) {
    std::string existing = make_dir(tree / "plugins");
    std::string missing = tree / "missing";
    /* A private folder exists but is no install place. */
    expect_error(resolve(existing, "", true, "/c.jsonc", false),
                 "engine.plugin_root outside allowed prefix (strict mode): " + existing, "engine.plugin_root");
    expect_error(resolve("/opt/norvane/no-such-plugins", "", true, "/c.jsonc", false),
                 "engine.plugin_root invalid or nonexistent: /opt/norvane/no-such-plugins", "engine.plugin_root");
    expect_error(resolve(missing, "", false, "/c.jsonc", false),
                 "engine.plugin_root invalid or nonexistent: " + missing, "engine.plugin_root");

    /* A missing override folder is fine only in permissive mode or, in strict mode, in check mode. */
    Outcome permissive = resolve(existing, missing, false, "/c.jsonc", false);
    EXPECT_EQ(permissive.rc, 0) << permissive.log;
    EXPECT_EQ(permissive.override_root, missing);
    EXPECT_EQ(permissive.diag.count, 0u);
    EXPECT_EQ(resolve("", "/etc/norvane/no-such-overrides", true, "/c.jsonc", true).rc, 0);
    expect_error(resolve("", "/etc/norvane/no-such-overrides", true, "/c.jsonc", false),
                 "engine.plugin_override_root invalid or nonexistent: /etc/norvane/no-such-overrides",
                 "engine.plugin_override_root");

    expect_error(resolve("/opt/norvane/new/../plugins", "/etc/norvane/no-such-overrides", true, "/c.jsonc", false),
                 "engine.plugin_root invalid or nonexistent: /opt/norvane/new/../plugins", "engine.plugin_root");
    std::string file = tree / "a-file";
    nv_test::write_file(file, "x");
    /* Only a missing component earns the check-mode allowance, not a file in the way. */
    expect_error(resolve(file + "/plugins", "", false, "/c.jsonc", true),
                 "engine.plugin_root invalid or nonexistent: " + file + "/plugins", "engine.plugin_root");
}

TEST_F(PluginFolders, SymlinkedRootRefusedStrictFollowedPermissive) {
    std::string real = make_dir(tree / "real-plugins");
    std::string link = tree / "plugins-link";
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    expect_error(resolve(link, "", true, "/c.jsonc", false), "engine.plugin_root is a symlink (strict mode): " + link,
                 "engine.plugin_root");

    Outcome permissive = resolve(link, "", false, "/c.jsonc", false);
    EXPECT_EQ(permissive.rc, 0);
    EXPECT_EQ(permissive.root, real);
    EXPECT_NE(
        permissive.log.find("WARNING engine: engine.plugin_root is a symlink (permissive mode, allowing): " + link),
        std::string::npos)
        << permissive.log;

    /* A short link may still lead to a folder whose canonical path does not fit. */
    std::string deep = tree.path();
    while (deep.size() <= 260) deep += "/" + std::string(50, 'd');
    make_dir(deep);
    std::string deep_link = tree / "deep-link";
    ASSERT_EQ(symlink(deep.c_str(), deep_link.c_str()), 0);
    expect_error(resolve(deep_link, "", false, "/c.jsonc", false),
                 "engine.plugin_root canonical path too long: " + deep_link, "engine.plugin_root");
}

/* home/.local/share/norvane/app-live/overrides, each level as the walk wants it. */
std::string make_private_tree(const std::string &home) {
    make_dir(home, 0700);
    make_dir(home + "/.local", 0755);
    make_dir(home + "/.local/share", 0755);
    make_dir(home + "/.local/share/norvane", 0700);
    make_dir(home + "/.local/share/norvane/app-live", 0700);
    return make_dir(home + "/.local/share/norvane/app-live/overrides", 0700);
}

std::string private_root(const std::string &home, size_t capacity = PATH_MAX) {
    char found[PATH_MAX] = "";
    if (nv_config_macos_private_override_root(home.c_str(), found, capacity) != 1) return "<none>";
    return found;
}

TEST_F(PluginFolders, PrivateOverrideFolderUnderHomeOrDataHome) {
    std::string home = tree / "home";
    std::string overrides = make_private_tree(home);
    EXPECT_EQ(private_root(home), overrides);
    EXPECT_EQ(private_root(home, overrides.size()), "<none>");
    EXPECT_EQ(private_root(home, overrides.size() + 1), overrides);
    EXPECT_EQ(private_root("relative/home"), "<none>");
    EXPECT_EQ(nv_config_macos_private_override_root(home.c_str(), nullptr, 64), 0);

    std::string data = make_dir(tree / "data", 0755);
    make_dir(data + "/norvane", 0700);
    make_dir(data + "/norvane/app-live", 0700);
    std::string data_overrides = make_dir(data + "/norvane/app-live/overrides", 0700);
    {
        ScopedEnv env("XDG_DATA_HOME", data.c_str());
        EXPECT_EQ(private_root(home), data_overrides);
    }
    {
        ScopedEnv env("XDG_DATA_HOME", "data"); /* not absolute: ignored */
        EXPECT_EQ(private_root(home), overrides);
    }
}

TEST_F(PluginFolders, PrivateOverrideFolderRefusesLooseLevels) {
    struct Case {
        const char *name;
        void (*spoil)(const std::string &home);
    } cases[] = {
        {"app-live 0750", [](const std::string &h) { chmod((h + "/.local/share/norvane/app-live").c_str(), 0750); }},
        {"app-live 0711", [](const std::string &h) { chmod((h + "/.local/share/norvane/app-live").c_str(), 0711); }},
        {"overrides 0500",
         [](const std::string &h) { chmod((h + "/.local/share/norvane/app-live/overrides").c_str(), 0500); }},
        {"share group-writable", [](const std::string &h) { chmod((h + "/.local/share").c_str(), 0775); }},
        {"home other-writable", [](const std::string &h) { chmod(h.c_str(), 0703); }},
        {"norvane owned by someone else",
         [](const std::string &h) { ASSERT_EQ(lchown((h + "/.local/share/norvane").c_str(), 4242, -1), 0); }},
        {"overrides is a symlink",
         [](const std::string &h) {
             std::string o = h + "/.local/share/norvane/app-live/overrides";
             rename(o.c_str(), (o + "-real").c_str());
             ASSERT_EQ(symlink((o + "-real").c_str(), o.c_str()), 0);
         }},
        {".local is a file",
         [](const std::string &h) {
             std::string l = h + "/.local";
             rename(l.c_str(), (h + "/.local-old").c_str());
             nv_test::write_file(l, "x");
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (geteuid() != 0 && std::string(c.name).find("owned") != std::string::npos) continue;
        std::string home = tree / ("home" + std::to_string(n++));
        make_private_tree(home);
        c.spoil(home);
        EXPECT_EQ(private_root(home), "<none>");
    }

    /* A home reached through a link is not its own canonical form. */
    std::string home = tree / "real-home";
    make_private_tree(home);
    std::string link = tree / "home-link";
    ASSERT_EQ(symlink(home.c_str(), link.c_str()), 0);
    EXPECT_EQ(private_root(link), "<none>");
    EXPECT_NE(private_root(home), "<none>");
}

TEST_F(PluginFolders, PrivateOverrideFolderBelongsToTheEffectiveUser) {
    auto user = nv_test::test_user();
    if (!user) GTEST_SKIP() << "needs root to create and become an unprivileged user";
    /* The user's own temporary tree; /tmp itself is not part of the walk. */
    PrivateDir base;
    ASSERT_EQ(chown(base.path().c_str(), user->uid, user->gid), 0);
    std::string home = base / "home";
    std::string overrides = make_private_tree(home);
    for (const char *level : {"", "/.local", "/.local/share", "/.local/share/norvane", "/.local/share/norvane/app-live",
                              "/.local/share/norvane/app-live/overrides"})
        ASSERT_EQ(lchown((home + level).c_str(), user->uid, user->gid), 0);

    auto as_user = [&] { return nv_test::run_as(*user, [&] { return private_root(home); }); };
    EXPECT_EQ(as_user(), overrides);
    EXPECT_EQ(private_root(home), "<none>"); /* root is not the owner */

    ASSERT_EQ(lchown((home + "/.local/share").c_str(), 0, 0), 0);
    EXPECT_EQ(as_user(), "<none>");
}

TEST_F(PluginFolders, InstallPrefixFoldersFromExecutablePath) {
    std::string prefix = tree / "inst";
    std::string exe = prefix + "/bin/nv-dpi";
    std::string plugins = make_dir(prefix + "/plugins", 0755);
    char found[PATH_MAX];
    ASSERT_EQ(install_resource_root_for_executable(exe.c_str(), 0, found, sizeof found), 1);
    EXPECT_EQ(std::string(found), plugins);
    EXPECT_EQ(install_resource_root_for_executable(exe.c_str(), 1, found, sizeof found), 0);
    std::string overrides = make_dir(prefix + "/plugin-overrides", 0755);
    ASSERT_EQ(install_resource_root_for_executable(exe.c_str(), 1, found, sizeof found), 1);
    EXPECT_EQ(std::string(found), overrides);
    EXPECT_EQ(install_resource_root_for_executable(exe.c_str(), 0, found, plugins.size()), 0);

    std::string linked = tree / "linked";
    make_dir(linked + "/bin");
    ASSERT_EQ(symlink(plugins.c_str(), (linked + "/plugins").c_str()), 0);
    for (std::string bad : {linked + "/bin/nv-dpi", std::string("/bin/nv-dpi"), prefix + "/bin/nv-dpi2",
                            prefix + "/sbin/nv-dpi", prefix + "/x/../bin/nv-dpi"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(install_resource_root_for_executable(bad.c_str(), 0, found, sizeof found), 0);
    }
    /* This test program is no installed engine. */
    EXPECT_EQ(nv_config_macos_app_resource_root(0, found, sizeof found), 0);
}

/* When started as an installed engine by the test below, report what it finds and exit. */
[[maybe_unused]] const int k_install_child = [] {
    const char *mode = std::getenv("NV_TEST_INSTALLED_ENGINE");
    if (mode == nullptr) return 0;
    char found[PATH_MAX];
    int app = nv_config_macos_app_resource_root(0, found, sizeof found);
    std::printf("plugins=%d:%s\n", app, app == 1 ? found : "");
    int app_over = nv_config_macos_app_resource_root(1, found, sizeof found);
    std::printf("overrides=%d:%s\n", app_over, app_over == 1 ? found : "");
    for (const char *variable : {"NV_TEST_PRIVATE_OVERRIDE", "NV_TEST_OTHER_OVERRIDE"}) {
        nv_config candidate{};
        candidate.plugin_trust_strict = true;
        std::snprintf(candidate.plugin_root, sizeof candidate.plugin_root, "%s", std::getenv("NV_TEST_PLUGINS"));
        std::snprintf(candidate.plugin_override_root, sizeof candidate.plugin_override_root, "%s",
                      std::getenv(variable));
        std::printf("%s=%d\n", variable, nv_config_resolve_plugin_folders(&candidate, "/c.jsonc", false));
    }
    std::fflush(stdout);
    std::_Exit(0);
}();

TEST_F(PluginFolders, InstalledEngineTrustsItsPrefixAndPrivateOverrides) {
    std::string prefix = tree / "inst";
    make_dir(prefix + "/bin", 0755);
    std::string plugins = make_dir(prefix + "/plugins", 0755);
    std::string exe = prefix + "/bin/nv-dpi";
    std::filesystem::copy_file("/proc/self/exe", exe);
    ASSERT_EQ(chmod(exe.c_str(), 0755), 0);

    std::string data = make_dir(tree / "data", 0755);
    make_dir(data + "/norvane", 0700);
    make_dir(data + "/norvane/app-live", 0700);
    std::string private_overrides = make_dir(data + "/norvane/app-live/overrides", 0700);
    std::string other = make_dir(tree / "other-overrides", 0700);

    ScopedEnv mode("NV_TEST_INSTALLED_ENGINE", "1");
    ScopedEnv data_home("XDG_DATA_HOME", data.c_str());
    ScopedEnv p("NV_TEST_PLUGINS", plugins.c_str());
    ScopedEnv po("NV_TEST_PRIVATE_OVERRIDE", private_overrides.c_str());
    ScopedEnv oo("NV_TEST_OTHER_OVERRIDE", other.c_str());
    FILE *child = popen(("'" + exe + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, child) != nullptr) out += buf;
    EXPECT_EQ(pclose(child), 0);
    EXPECT_EQ(out, "plugins=1:" + plugins +
                       "\n"
                       "overrides=0:\n"
                       "NV_TEST_PRIVATE_OVERRIDE=0\n"
                       "NV_TEST_OTHER_OVERRIDE=-1\n");
}

} /* namespace */
