#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "config_test_support.h"
#include "nv/nv_config.h"
#include "nv/nv_config_diag.h"

using nv_test::capture;
using nv_test::Captured;
using nv_test::count_of;
using nv_test::make_dir;
using nv_test::write_file;

namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

Json parse(const std::string &text) {
    Json doc(cJSON_Parse(text.c_str()), cJSON_Delete);
    EXPECT_NE(doc, nullptr) << text;
    return doc;
}

std::string print(const cJSON *doc) {
    char *text = cJSON_PrintUnformatted(doc);
    std::string out = text != nullptr ? text : "<null>";
    cJSON_free(text);
    return out;
}

class ConfigReload : public nv_test::ConfigTree {
protected:
    /* Loads a running configuration with its startup-latched values set. */
    void load_running() {
        path = write_config("config.jsonc", document(std::string(", \"backend_id\": \"") + k_id_a +
                                                         "\", \"config_history_dir\": \"hist-a\"",
                                                     ", \"capture\": {\"live_batch_ms\": 5}"));
        capture([&] { ASSERT_EQ(nv_config_load(path.c_str()), 0); });
    }

    static constexpr const char *k_id_a = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    std::string path;
};

TEST_F(ConfigReload, PreviewKeepsStartupValuesAndFolders) {
    Json doc = parse(
        "{\"engine\": {\"backend_id\": \"11111111-2222-3333-4444-555555555555\", \"config_history_dir\": \"hist-b\","
        " \"stats_interval_sec\": 20, \"plugin_root\": \"/opt/norvane/plugins\", \"plugin_trust\": {\"mode\": "
        "\"strict\"}}, \"capture\": {\"live_batch_ms\": 50},"
        " \"direction\": {\"local_subnets\": [\"192.168.0.0/16\", \"172.16.0.0/12\"]},"
        " \"flow_table\": {\"buffer_ring_bytes\": 512}}");
    nv_config preview{};
    EXPECT_EQ(nv_config_build_reload_preview(doc.get(), "/x/config.jsonc", &preview), -1); /* nothing loaded */

    load_running();
    nv_config running = g_config;
    EXPECT_EQ(nv_config_build_reload_preview(nullptr, path.c_str(), &preview), -1);
    EXPECT_EQ(nv_config_build_reload_preview(doc.get(), "", &preview), -1);
    EXPECT_EQ(nv_config_build_reload_preview(doc.get(), path.c_str(), nullptr), -1);

    Captured out = capture([&] { ASSERT_EQ(nv_config_build_reload_preview(doc.get(), path.c_str(), &preview), 0); });
    EXPECT_EQ(count_of(out.log, " WARNING "), 3u) << out.log;
    EXPECT_EQ(count_of(out.log, path + ": capture.live_batch_ms change takes effect on restart"), 1u);
    EXPECT_EQ(count_of(out.log, "engine.backend_id in " + path + " differs from the startup value"), 1u);
    EXPECT_EQ(count_of(out.log, path + ": engine.config_history_dir change takes effect on restart"), 1u);
    EXPECT_TRUE(preview.loaded);
    EXPECT_STREQ(preview.config_path, path.c_str());
    EXPECT_EQ(preview.stats_interval_sec, 20u);
    EXPECT_EQ(preview.buffer_ring_bytes, 512);
    EXPECT_EQ(preview.live_batch_ms, 5);
    EXPECT_STREQ(preview.backend_id, k_id_a);
    EXPECT_EQ(preview.backend_id_state, static_cast<uint32_t>(NV_BACKEND_ID_VALID));
    EXPECT_STREQ(preview.config_history_dir, running.config_history_dir);
    EXPECT_STREQ(preview.plugin_root, running.plugin_root);
    EXPECT_STREQ(preview.plugin_override_root, running.plugin_override_root);
    EXPECT_FALSE(preview.plugin_trust_strict);
    /* Building a preview leaves the running configuration alone. */
    EXPECT_EQ(std::memcmp(&running, &g_config, sizeof running), 0);

    nv_config_commit_reload_preview(&preview);
    EXPECT_EQ(g_config.stats_interval_sec, 20u);
    ASSERT_EQ(g_config.direction.local_subnet_count, 2);
    EXPECT_STREQ(g_config.direction.local_subnet_strs[1], "172.16.0.0/12");
    EXPECT_EQ(preview.direction.local_subnet_strs, nullptr);
    EXPECT_FALSE(preview.loaded);
    nv_config_cleanup_direction(&preview); /* a committed preview owns nothing */
}

TEST_F(ConfigReload, PreviewFailuresInstallNothing) {
    load_running();
    nv_config before = g_config;
    Json bad_table =
        parse("{\"direction\": {\"local_subnets\": [\"10.0.0.0/0\"]}, \"flow_table\": {\"buffer_ring_bytes\": 256}}");
    nv_config preview{};
    Captured table =
        capture([&] { EXPECT_EQ(nv_config_build_reload_preview(bad_table.get(), path.c_str(), &preview), -1); });
    EXPECT_GE(table.diag.count, 1u);

    std::string long_path = "/" + std::string(300, 'p') + "/config.jsonc";
    Json doc = parse("{\"engine\": {\"config_history_dir\": \"/srv/history\"}, \"direction\": {\"local_subnets\": []},"
                     " \"flow_table\": {\"buffer_ring_bytes\": 256}}");
    Captured too_long =
        capture([&] { EXPECT_EQ(nv_config_build_reload_preview(doc.get(), long_path.c_str(), &preview), -1); });
    std::string message = "config path is longer than 255 bytes: " + long_path;
    EXPECT_NE(too_long.log.find("ERR engine: " + message + "\n"), std::string::npos) << too_long.log;
    ASSERT_GE(too_long.diag.count, 1u);
    EXPECT_EQ(std::string(too_long.diag.entries[too_long.diag.count - 1].message), message.substr(0, 255));
    EXPECT_EQ(std::memcmp(&before, &g_config, sizeof before), 0);
}

TEST_F(ConfigReload, CommittingNoPreviewIsAProgrammingError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    nv_config unloaded{};
    EXPECT_DEATH(nv_config_commit_reload_preview(nullptr), "ERR engine: ");
    EXPECT_DEATH(nv_config_commit_reload_preview(&unloaded), "ERR engine: ");
}

TEST(ConfigReloadClassify, SortsChangedKeysIntoLiveAndRestart) {
    struct Case {
        const char *old_doc;
        const char *new_doc;
        const char *live;
        const char *restart;
    } cases[] = {
        {R"({"direction":{"local_subnets":["10.0.0.0/8"]},"flow_table":{"buffer_ring_bytes":256}})",
         R"({"direction":{"local_subnets":["10.0.0.0/16"]},"flow_table":{"buffer_ring_bytes":512}})",
         R"(["direction.local_subnets"])", R"(["flow_table.buffer_ring_bytes"])"},
        {R"({"flow_table":{"max_flows":1}})", R"({"flow_table":{"max_flows":1},"api":{"port":1}})", R"(["api"])", "[]"},
        {R"({"capture":{"live_batch_ms":5},"api":{"a":1}})", R"({"api":{"a":2}})", R"(["api.a"])", R"(["capture"])"},
        /* Members only in the new document are named, not walked; type changes are one key. */
        {R"({"engine":{"name":"x"},"flow_table":{}})", R"({"engine":{"name":1},"flow_table":{"x":{"y":1}}})", "[]",
         R"(["engine.name","flow_table.x"])"},
        {R"({"direction":{"local_subnets":[],"mode":1},"list":[1,2]})",
         R"({"direction":{"local_subnets":[]},"list":[1,2]})", "[]", R"(["direction.mode"])"},
        {R"({"a":{"b":{"c":1.0}}})", R"({"a":{"b":{"c":1}}})", "[]", "[]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.new_doc);
        Json old_doc = parse(c.old_doc), new_doc = parse(c.new_doc);
        Json live(cJSON_CreateArray(), cJSON_Delete), restart(cJSON_CreateArray(), cJSON_Delete);
        ASSERT_EQ(nv_config_reload_classify(old_doc.get(), new_doc.get(), live.get(), restart.get()), 0);
        EXPECT_EQ(print(live.get()), c.live);
        EXPECT_EQ(print(restart.get()), c.restart);
    }
}

TEST(ConfigReloadClassify, RefusesWhatItCannotProject) {
    Json good = parse(R"({"direction":{"local_subnets":[]}})");
    Json string_direction = parse(R"({"direction":"lan"})");
    Json live(cJSON_CreateArray(), cJSON_Delete), restart(cJSON_CreateArray(), cJSON_Delete);
    Json object(cJSON_CreateObject(), cJSON_Delete);
    EXPECT_EQ(nv_config_reload_classify(good.get(), string_direction.get(), live.get(), restart.get()), -1);
    EXPECT_EQ(nv_config_reload_classify(string_direction.get(), good.get(), live.get(), restart.get()), -1);
    EXPECT_EQ(nv_config_reload_classify(good.get(), good.get(), object.get(), restart.get()), -1);
    EXPECT_EQ(nv_config_reload_classify(good.get(), good.get(), live.get(), nullptr), -1);
    EXPECT_EQ(nv_config_reload_classify(nullptr, good.get(), live.get(), restart.get()), -1);

    /* A key path past 1023 bytes cannot be reported. */
    std::string deep_old = "{\"" + std::string(1022, 'k') + "\":{\"x\":1}}";
    std::string deep_new = "{\"" + std::string(1022, 'k') + "\":{\"x\":2}}";
    Json a = parse(deep_old), b = parse(deep_new);
    EXPECT_EQ(nv_config_reload_classify(a.get(), b.get(), live.get(), restart.get()), -1);
}

TEST(ConfigStartupLatchedJson, CopiesRunningValuesIntoNewDocument) {
    struct Case {
        const char *running;
        const char *incoming;
        const char *result;
    } cases[] = {
        /* The running document has no backend id: the new one's is dropped. */
        {R"({"engine":{"config_history_dir":"h"},"capture":{"live_batch_ms":5}})",
         R"({"engine":{"backend_id":"b","config_history_dir":"n","name":"x"},"capture":{"live_batch_ms":9}})",
         R"({"engine":{"config_history_dir":"h","name":"x"},"capture":{"live_batch_ms":5}})"},
        /* A new document without engine gets one for the running backend id. */
        {R"({"engine":{"backend_id":"b"}})", R"({"capture":{}})", R"({"engine":{"backend_id":"b"}})"},
        /* An engine that is not an object is left as it is; capture still follows the running one. */
        {R"({"engine":{"backend_id":"b"},"capture":{"live_batch_ms":1}})", R"({"engine":"odd"})",
         R"({"engine":"odd","capture":{"live_batch_ms":1}})"},
        {R"({"engine":"odd"})", R"({"engine":{"backend_id":"b","x":1}})", R"({"engine":{"x":1}})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.incoming);
        Json running = parse(c.running), incoming = parse(c.incoming);
        ASSERT_EQ(nv_config_keep_startup_latched_json(incoming.get(), running.get()), 0);
        EXPECT_EQ(print(incoming.get()), c.result);
    }

    /* The copy is deep: later changes to the running document do not leak in. */
    Json running = parse(R"({"capture":{"live_batch_ms":5}})"), incoming = parse("{}");
    ASSERT_EQ(nv_config_keep_startup_latched_json(incoming.get(), running.get()), 0);
    cJSON_SetNumberValue(cJSON_GetObjectItem(cJSON_GetObjectItem(running.get(), "capture"), "live_batch_ms"), 7);
    EXPECT_EQ(print(incoming.get()), R"({"capture":{"live_batch_ms":5}})");
    EXPECT_EQ(nv_config_keep_startup_latched_json(nullptr, running.get()), -1);
}

TEST(ConfigStartupLatchedJson, StripRemovesOnlyTheLatchedKeys) {
    Json doc = parse(R"({"capture":{"a":1},"engine":{"backend_id":"b","config_history_dir":"h","name":"n"},"api":{}})");
    nv_config_strip_startup_latched(doc.get());
    EXPECT_EQ(print(doc.get()), R"({"engine":{"name":"n"},"api":{}})");
    Json odd = parse(R"({"engine":"odd","capture":1})");
    nv_config_strip_startup_latched(odd.get());
    EXPECT_EQ(print(odd.get()), R"({"engine":"odd"})");
    nv_config_strip_startup_latched(nullptr);
}

} /* namespace */
