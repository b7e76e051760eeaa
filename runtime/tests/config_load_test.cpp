#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>

#include "config/config_build.h"
#include "config/config_file.h"
#include "config_test_support.h"
#include "nv/nv_config.h"
#include "nv/nv_config_diag.h"

using nv_test::capture;
using nv_test::Captured;
using nv_test::count_of;
using nv_test::make_dir;
using nv_test::PrivateDir;
using nv_test::reset_running;
using nv_test::ScopedEnv;
using nv_test::write_file;
using ConfigLoad = nv_test::ConfigTree;

namespace {

std::string sha256sum(const std::string &path) {
    FILE *pipe = popen(("sha256sum '" + path + "'").c_str(), "r");
    if (pipe == nullptr) return "";
    char line[256] = "";
    if (fgets(line, sizeof line, pipe) == nullptr) line[0] = '\0';
    pclose(pipe);
    return std::string(line).substr(0, 64);
}

TEST(ConfigVersion, MatchesSha256sumAndSeesEveryByte) {
    PrivateDir tree;
    const char *contents[] = {
        "{\"version\": 1}\n",
        "{\"version\": 1} // a\n",
        "{\"version\": 1} // b\n",
        "\xef\xbb\xbf{}",
    };
    std::string seen[4];
    for (int i = 0; i < 4; i++) {
        std::string path = tree / ("c" + std::to_string(i));
        write_file(path, contents[i]);
        char version[NV_CONFIG_VERSION_LEN];
        ASSERT_EQ(nv_config_version_of(contents[i], std::strlen(contents[i]), version), 0);
        EXPECT_EQ(version, sha256sum(path));
        seen[i] = version;
    }
    EXPECT_NE(seen[1], seen[2]); /* differ only inside a comment */

    char version[NV_CONFIG_VERSION_LEN];
    ASSERT_EQ(nv_config_version_of(nullptr, 0, version), 0);
    EXPECT_STREQ(version, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::strcpy(version, "stale");
    EXPECT_EQ(nv_config_version_of(nullptr, 1, version), -1);
    EXPECT_STREQ(version, "");
}

TEST(ConfigFile, SizeLimitsAndOpenFailures) {
    PrivateDir tree;
    struct Case {
        size_t size;
        const char *error; /* nullptr when the file is read */
    } cases[] = {
        {0, "Invalid config file size: 0 bytes"},
        {1, nullptr},
        {1048576, nullptr},
        {1048577, "Invalid config file size: 1048577 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::string path = tree / "sized";
        write_file(path, std::string(c.size, 'x'));
        size_t length = 7;
        char *buffer = nullptr;
        Captured out = capture([&] { buffer = read_file(path.c_str(), &length); });
        if (c.error == nullptr) {
            ASSERT_NE(buffer, nullptr) << out.log;
            EXPECT_EQ(length, c.size);
            EXPECT_EQ(buffer[c.size], '\0');
            EXPECT_EQ(out.diag.count, 0u);
        } else {
            EXPECT_EQ(buffer, nullptr);
            EXPECT_NE(out.log.find(std::string("ERR engine: ") + c.error + "\n"), std::string::npos) << out.log;
            ASSERT_EQ(out.diag.count, 1u);
            EXPECT_STREQ(out.diag.entries[0].message, c.error);
            EXPECT_STREQ(out.diag.entries[0].path, "");
        }
        std::free(buffer);
    }
    std::string missing = tree / "missing.jsonc";
    size_t length;
    Captured out = capture([&] { EXPECT_EQ(read_file(missing.c_str(), &length), nullptr); });
    EXPECT_NE(out.log.find("Cannot open config file: " + missing + " (No such file or directory)"), std::string::npos)
        << out.log;
}

TEST_F(ConfigLoad, VersionedReadHashesTheStoredBytes) {
    std::string path = write_config("config.jsonc", document());
    char version[NV_CONFIG_VERSION_LEN];
    cJSON *doc = nv_config_load_json_versioned(path.c_str(), version);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(version, sha256sum(path));
    cJSON_Delete(doc);

    /* A document the parser rejects gives no version, and the error names the file. */
    std::string bad = write_config("bad.jsonc", "{\"a\": 1,, }");
    std::strcpy(version, "stale");
    Captured out = capture([&] { EXPECT_EQ(nv_config_load_json_versioned(bad.c_str(), version), nullptr); });
    EXPECT_STREQ(version, "");
    EXPECT_NE(out.log.find(bad), std::string::npos) << out.log;
    EXPECT_GE(out.diag.count, 1u);

    std::string empty = write_config("empty.jsonc", "");
    std::strcpy(version, "stale");
    capture([&] { EXPECT_EQ(nv_config_load_json_versioned(empty.c_str(), version), nullptr); });
    EXPECT_STREQ(version, "");

    /* The largest accepted file parses as a whole. */
    std::string big = "{\"pad\": \"" + std::string(1048576 - 12, 'p') + "\"}\n";
    ASSERT_EQ(big.size(), 1048576u);
    cJSON *large = nv_config_load_json(write_config("big.jsonc", big).c_str());
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(std::strlen(cJSON_GetObjectItem(large, "pad")->valuestring), 1048576u - 12);
    cJSON_Delete(large);
}

TEST_F(ConfigLoad, LoadInstallsAndFailedLoadsChangeNothing) {
    std::string path = write_config("config.jsonc", document(", \"stats_interval_sec\": 7"));
    Captured ok = capture([&] { EXPECT_EQ(nv_config_load(path.c_str()), 0); });
    EXPECT_NE(ok.log.find("INFO engine: Loading config from: " + path + "\n"), std::string::npos) << ok.log;
    EXPECT_NE(ok.log.find("INFO engine: Config loaded successfully (version=3)\n"), std::string::npos) << ok.log;
    const nv_config *running = nv_config_get();
    EXPECT_EQ(running, &g_config);
    EXPECT_TRUE(running->loaded);
    EXPECT_EQ(running->stats_interval_sec, 7u);
    EXPECT_STREQ(running->config_path, path.c_str());
    EXPECT_EQ(running->plugin_root, plugins);
    ASSERT_EQ(running->direction.local_subnet_count, 1);
    EXPECT_STREQ(running->direction.local_subnet_strs[0], "10.0.0.0/8");
    nv_config_set_running_version("abc");

    nv_config before;
    std::memcpy(&before, &g_config, sizeof before);
    std::string failing[] = {
        write_config("syntax.jsonc", "{\"version\": 4,"),
        write_config("range.jsonc", document("", ", \"classification\": 5")),
        write_config("folders.jsonc", document("", "", "strict")),
        tree / "absent.jsonc",
        write_config("empty.jsonc", ""),
    };
    for (const std::string &bad : failing) {
        SCOPED_TRACE(bad);
        Captured out = capture([&] { EXPECT_EQ(nv_config_load(bad.c_str()), -1); });
        EXPECT_NE(out.log.find(" ERR "), std::string::npos) << out.log;
        EXPECT_GE(out.diag.count, 1u);
        EXPECT_EQ(std::memcmp(&before, &g_config, sizeof before), 0);
        EXPECT_STREQ(nv_config_running_version(), "abc");
    }
}

TEST_F(ConfigLoad, DefaultPathAndDocumentEntryPoints) {
    Captured out = capture([&] { nv_config_load(nullptr); });
    EXPECT_NE(out.log.find("Loading config from: /etc/norvane/config.jsonc\n"), std::string::npos) << out.log;
    reset_running();

    cJSON *doc = cJSON_Parse("{\"direction\":{\"local_subnets\":[]},\"flow_table\":{\"buffer_ring_bytes\":256}}");
    ASSERT_NE(doc, nullptr);
    std::string path = tree / "config.jsonc";
    EXPECT_EQ(nv_config_load_from_json(nullptr, path.c_str()), -1);
    EXPECT_EQ(nv_config_load_from_json(doc, ""), -1);
    EXPECT_EQ(nv_config_load_from_json(doc, nullptr), -1);
    EXPECT_EQ(nv_config_check_json(doc, ""), -1);
    EXPECT_EQ(nv_config_load_check_json(doc, nullptr), -1);
    EXPECT_FALSE(g_config.loaded);

    /* Install places that do not exist yet: only check mode accepts them. */
    ScopedEnv root("NV_PLUGIN_ROOT", "/opt/norvane/not-installed/plugins");
    ScopedEnv over("NV_PLUGIN_OVERRIDE_ROOT", "/etc/norvane/not-installed/plugins");
    capture([&] { EXPECT_EQ(nv_config_check_json(doc, path.c_str()), 0); });
    EXPECT_FALSE(g_config.loaded);
    capture([&] { EXPECT_EQ(nv_config_load_from_json(doc, path.c_str()), -1); });
    EXPECT_FALSE(g_config.loaded);
    capture([&] { EXPECT_EQ(nv_config_load_check_json(doc, path.c_str()), 0); });
    EXPECT_TRUE(g_config.loaded);
    EXPECT_STREQ(g_config.plugin_root, "/opt/norvane/not-installed/plugins");
    cJSON_Delete(doc);

    cJSON *array = cJSON_Parse("[1]");
    Captured not_object = capture([&] { EXPECT_EQ(nv_config_check_json(array, path.c_str()), -1); });
    EXPECT_NE(not_object.log.find("ERR engine: the configuration must be a JSON object\n"), std::string::npos);
    ASSERT_EQ(not_object.diag.count, 1u);
    EXPECT_STREQ(not_object.diag.entries[0].message, "the configuration must be a JSON object");
    cJSON_Delete(array);
}

TEST_F(ConfigLoad, ReloadNeedsALoadAndKeepsStartupValues) {
    Captured none = capture([&] { EXPECT_EQ(nv_config_reload(), -1); });
    EXPECT_NE(none.log.find("ERR engine: No config loaded, cannot reload\n"), std::string::npos) << none.log;
    ASSERT_EQ(none.diag.count, 1u);
    EXPECT_STREQ(none.diag.entries[0].message, "No config loaded, cannot reload");

    const char *id_a = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    const char *id_b = "11111111-2222-3333-4444-555555555555";
    std::string path = tree / "config.jsonc";
    write_file(path, document(std::string(", \"backend_id\": \"") + id_a + "\", \"config_history_dir\": \"hist-a\"",
                              ", \"capture\": {\"live_batch_ms\": 5}"));
    capture([&] { ASSERT_EQ(nv_config_load(path.c_str()), 0); });
    std::string history = g_config.config_history_dir;

    write_file(path, document(std::string(", \"backend_id\": \"") + id_b +
                                  "\", \"config_history_dir\": \"hist-b\", \"stats_interval_sec\": 9",
                              ", \"capture\": {\"live_batch_ms\": 50}"));
    Captured out = capture([&] { EXPECT_EQ(nv_config_reload(), 0); });
    EXPECT_NE(out.log.find("INFO engine: Reloading config...\n"), std::string::npos) << out.log;
    EXPECT_EQ(count_of(out.log, path + ": capture.live_batch_ms change takes effect on restart"), 1u) << out.log;
    EXPECT_EQ(count_of(out.log, "engine.backend_id in " + path + " differs from the startup value"), 1u);
    EXPECT_EQ(count_of(out.log, path + ": engine.config_history_dir change takes effect on restart"), 1u);
    EXPECT_EQ(g_config.stats_interval_sec, 9u);
    EXPECT_EQ(g_config.live_batch_ms, 5);
    EXPECT_EQ(g_config.config_history_dir, history);
    char id[37];
    EXPECT_EQ(nv_config_backend_id(&g_config, id), 1);
    EXPECT_STREQ(id, id_a);
}

TEST_F(ConfigLoad, PlainLoadWarnsAboutUnusableBackendId) {
    std::string path = write_config("config.jsonc", document(", \"backend_id\": \"@NORVANE_BACKEND_ID@\""));
    Captured out = capture([&] { EXPECT_EQ(nv_config_load(path.c_str()), 0); });
    EXPECT_NE(out.log.find("WARNING engine: engine.backend_id in " + path + " is the unsubstituted installer token"),
              std::string::npos)
        << out.log;
    EXPECT_EQ(nv_config_backend_id_state(&g_config), static_cast<uint32_t>(NV_BACKEND_ID_PLACEHOLDER));
}

TEST(ConfigAccessors, BackendIdStateIsCheckedAgain) {
    struct Case {
        uint32_t stored;
        const char *text;
        uint32_t state;
    } cases[] = {
        {1, "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", 1},
        {1, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", 3},
        {1, "00000000-0000-0000-0000-000000000000", 3},
        {0, "", 0},
        {2, "", 2},
        {4, "", 4},
        {9, "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        nv_config config{};
        config.backend_id_state = c.stored;
        std::snprintf(config.backend_id, sizeof config.backend_id, "%s", c.text);
        EXPECT_EQ(nv_config_backend_id_state(&config), c.state);
        char out[37];
        std::memset(out, 'z', sizeof out);
        EXPECT_EQ(nv_config_backend_id(&config, out), c.state == 1 ? 1 : 0);
        EXPECT_STREQ(out, c.state == 1 ? c.text : "");
    }
    EXPECT_EQ(nv_config_backend_id_state(nullptr), 0u);
    char out[37];
    EXPECT_EQ(nv_config_backend_id(nullptr, out), 0);
}

TEST(ConfigAccessors, RunningVersionIsCopiedAndCut) {
    std::string long_text(70, 'a');
    nv_config_set_running_version(long_text.c_str());
    EXPECT_EQ(std::string(nv_config_running_version()), std::string(64, 'a'));
    nv_config_set_running_version(nullptr);
    EXPECT_STREQ(nv_config_running_version(), "");
    EXPECT_EQ(nv_config_running_version(), g_running_version);
}

} /* namespace */
