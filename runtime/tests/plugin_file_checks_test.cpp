#include <gtest/gtest.h>

#include <unistd.h>

#include "config_test_support.h"
#include "plugin/plugin_file_checks.h"
#include "plugin_test_support.h"

using namespace plugin_test;

namespace {

std::string checked(const std::string &path, bool strict, int *result) {
    trust_mode mode(strict);
    log_capture log;
    *result = validate_plugin_file(path.c_str());
    return log.text();
}

TEST(PluginFileChecks, BundleAssetMustBeAPlainRegularFile) {
    nvtest::temp_dir dir;
    write_file(dir / "plugin.jsonc", "{}");
    fs::create_symlink(dir / "plugin.jsonc", dir / "linked.jsonc");
    fs::create_directory(dir / "folder.jsonc");
    EXPECT_EQ(validate_bundle_asset((dir / "plugin.jsonc").c_str(), "plugin.jsonc"), 0);
    for (const std::string &bad : {dir / "linked.jsonc", dir / "folder.jsonc", dir / "absent.jsonc", std::string()}) {
        log_capture log;
        EXPECT_EQ(validate_bundle_asset(bad.c_str(), "operator override"), -1) << bad;
        const std::string text = log.text();
        EXPECT_TRUE(has_line(text, "ERR", "Plugin bundle operator override is not a regular file: " + bad)) << text;
    }
}

TEST(PluginFileChecks, ModeAndLinkRulesPerTrustMode) {
    nvtest::temp_dir dir;
    struct mode_case {
        const char *name;
        mode_t mode;
        bool strict_ok;
        bool permissive_ok;
        const char *message; /* logged by the refusal */
    };
    const mode_case cases[] = {
        {"plain.so", 0755, true, true, nullptr},
        {"group.so", 0775, false, true, "Plugin is group-writable (strict mode): "},
        {"world.so", 0757, false, false, "Plugin is world-writable: "},
    };
    for (const mode_case &c : cases) {
        const std::string path = dir / c.name;
        write_file(path, "x");
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        int result;
        std::string log = checked(path, true, &result);
        EXPECT_EQ(result, c.strict_ok ? 0 : -1) << c.name << log;
        if (c.message != nullptr) EXPECT_TRUE(has_line(log, "ERR", c.message + path)) << log;
        log = checked(path, false, &result);
        EXPECT_EQ(result, c.permissive_ok ? 0 : -1) << c.name << log;
    }
    fs::create_symlink(dir / "plain.so", dir / "link.so");
    fs::create_directory(dir / "folder.so");
    for (bool strict : {true, false}) {
        int result;
        std::string log = checked(dir / "link.so", strict, &result);
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(has_line(log, "ERR", "Rejecting symlink plugin: " + dir / "link.so")) << log;
        log = checked(dir / "folder.so", strict, &result);
        EXPECT_TRUE(has_line(log, "ERR", "Plugin is not a regular file: " + dir / "folder.so")) << log;
        log = checked(dir / "absent.so", strict, &result);
        EXPECT_TRUE(has_line(log, "ERR", "Cannot stat plugin: " + dir / "absent.so")) << log;
    }
}

TEST(PluginFileChecks, NonRootOwnerIsRefusedInStrictModeOnly) {
    const auto user = nv_test::test_user();
    if (!user) GTEST_SKIP() << "needs root to give a file to the test user";
    nvtest::temp_dir dir;
    const std::string path = dir / "plugin.so";
    write_file(path, "x");
    ASSERT_EQ(::chown(path.c_str(), user->uid, user->gid), 0);
    const std::string uid = std::to_string(user->uid);
    int result;
    std::string log = checked(path, true, &result);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(has_line(log, "ERR", "Plugin not owned by root (uid=" + uid + "): " + path)) << log;
    log = checked(path, false, &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(has_line(log, "WARNING",
                         "Plugin not owned by root (uid=" + uid + "): " + path + " (permissive mode, allowing)"))
        << log;
}

/*
 * The engine installed as <prefix>/bin/nv-dpi and run as an ordinary user loads that user's
 * plugin.so from <prefix>/plugins/ in strict mode, and refuses the same file anywhere else.
 */
TEST(PluginFileChecks, ApplicationFolderAcceptsTheEngineUsersPlugin) {
    NV_NEED_ORACLE(nvtest::have_program("setpriv"), "setpriv");
    const auto user = nv_test::test_user();
    if (!user) GTEST_SKIP() << "needs root to run the engine stand-in as the test user";
    nvtest::temp_dir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string prefix = dir / "prefix";
    fs::create_directories(prefix + "/bin");
    fs::create_directories(prefix + "/plugins");
    install(NV_PLUGIN_LOAD_PROBE, prefix + "/bin/nv-dpi");
    const bundle inside = make_bundle(prefix + "/plugins", "flow-sharing", NV_FIXTURE_PLUGIN);
    const bundle outside = make_bundle(dir / "elsewhere", "flow-sharing", NV_FIXTURE_PLUGIN);
    for (const bundle *b : {&inside, &outside}) ASSERT_EQ(::chown(b->so.c_str(), user->uid, user->gid), 0);
    ::chmod((dir / "elsewhere").c_str(), 0755);

    const std::string as_user = "setpriv --reuid=" + std::to_string(user->uid) +
                                " --regid=" + std::to_string(user->gid) + " --clear-groups " +
                                quoted(prefix + "/bin/nv-dpi") + " ";
    EXPECT_EQ(run(as_user + quoted(inside.so) + " 2>/dev/null"), "loaded flow-sharing\n");
    const std::string refused = run("(" + as_user + quoted(outside.so) + " 2>&1; true)");
    EXPECT_NE(
        refused.find("ERR engine: Plugin not owned by root (uid=" + std::to_string(user->uid) + "): " + outside.so),
        std::string::npos)
        << refused;
    EXPECT_NE(refused.find("refused"), std::string::npos) << refused;
}

} /* namespace */
