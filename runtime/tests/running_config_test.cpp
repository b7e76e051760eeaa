/* Plug-in bundles and overrides on disk become the running configuration and its previews. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "config/plugin_config_sources.h"
#include "config_test_support.h"
#include "nv/nv_config.h"
#include "nv/nv_running_config.h"

using nv_test::count_of;
using nv_test::make_dir;
using nv_test::write_file;

namespace {

const char *kSchema = R"({"type":"object","properties":{"port":{"type":"integer","maximum":100}}})";

std::string take(char *text) {
    std::string out = text != nullptr ? text : "<null>";
    std::free(text);
    return out;
}

std::string print(const cJSON *tree) { return take(cJSON_PrintUnformatted(tree)); }

class RunningConfig : public nv_test::ConfigTree {
protected:
    void SetUp() override {
        ConfigTree::SetUp();
        config_path = write_config("config.jsonc", document("", R"(, "plugins": {"stale": true})"));
        ASSERT_EQ(nv_config_load(config_path.c_str()), 0);
        engine = nv_config_load_json(config_path.c_str());
        ASSERT_NE(engine, nullptr);
    }
    void TearDown() override {
        nv_running_config_cleanup();
        cJSON_Delete(engine);
        ConfigTree::TearDown();
    }

    /* A bundle folder with plugin.jsonc, plugin.so and a schema. */
    std::string bundle(const std::string &dir, const std::string &jsonc, const char *schema = kSchema) {
        const std::string path = make_dir(plugins + "/" + dir);
        write_file(path + "/plugin.jsonc", jsonc);
        write_file(path + "/plugin.so", "");
        if (schema != nullptr) write_file(path + "/config.schema.json", schema);
        return path;
    }
    std::string simple(const std::string &id, const std::string &rest = R"("enabled": true, "config": {})") {
        return bundle(id, R"({"id": ")" + id + R"(", )" + rest + "}");
    }
    void override_file(const std::string &name, const std::string &jsonc) { write_file(overrides + "/" + name, jsonc); }

    /* Builds a preview; the outcome, its log and diagnostics. */
    struct Built {
        int rc;
        nv_test::Captured out;
    };
    Built build(nv_running_config *preview) {
        Built b{};
        b.out = nv_test::capture([&] { b.rc = nv_running_config_build_preview(preview, engine, config_path.c_str()); });
        return b;
    }
    /* A failed build with exactly this ERR line and diagnostic. */
    void expect_refused(const std::string &message) {
        auto preview = std::make_unique<nv_running_config>();
        Built b = build(preview.get());
        EXPECT_EQ(b.rc, -1) << message;
        EXPECT_NE(b.out.log.find("ERR engine: " + message + "\n"), std::string::npos) << b.out.log;
        ASSERT_GE(b.out.diag.count, 1u) << b.out.log;
        EXPECT_EQ(b.out.diag.entries[b.out.diag.count - 1].message, message.substr(0, 255));
        EXPECT_EQ(preview->valid, 0);
        EXPECT_EQ(preview->count, 0u);
        EXPECT_EQ(preview->engine_json, nullptr);
    }

    std::string config_path;
    cJSON *engine = nullptr;
};

TEST_F(RunningConfig, MergesOverridesSortsEntriesAndBuildsTheMergedView) {
    bundle("beta", R"({"id":"beta","enabled":true,"order":5,"config":{"port":1}})");
    bundle("alpha", R"({"id":"alpha","enabled":true,"order":5,"config":{"a":{"c":2},"d":[1,2]}})");
    bundle("gamma", R"(// comments are allowed
{"id":"gamma","enabled":true,"config":{}})");
    bundle("off", R"({"id":"off","enabled":false,"config":{"k":"v"}})");
    override_file("alpha.jsonc", R"({"id":"alpha","order":1,"config":{"a":{"b":1},"d":[9]}})");
    override_file("beta.json", R"(not even JSON)");
    override_file(".gamma.jsonc", R"(not even JSON)");

    ASSERT_EQ(nv_running_config_init(engine, config_path.c_str()), 0);
    uint32_t count = 0;
    const nv_running_config_entry *entries = nv_running_config_entries(&count);
    ASSERT_EQ(count, 4u);
    EXPECT_STREQ(entries[0].id, "gamma"); /* no order sorts as 0 */
    EXPECT_STREQ(entries[1].id, "off");
    EXPECT_STREQ(entries[2].id, "alpha"); /* the override moved it to 1 */
    EXPECT_STREQ(entries[3].id, "beta");
    EXPECT_EQ(entries[2].order, 1u);
    EXPECT_EQ(entries[2].override_path, overrides + "/alpha.jsonc");
    EXPECT_EQ(entries[2].config_source_path, overrides + "/alpha.jsonc");
    EXPECT_EQ(entries[3].override_path, std::string());
    EXPECT_EQ(entries[3].plugin_path, plugins + "/beta/plugin.so");
    EXPECT_EQ(entries[3].schema_path, plugins + "/beta/config.schema.json");
    EXPECT_EQ(entries[3].vendor_config_path, plugins + "/beta/plugin.jsonc");
    EXPECT_EQ(entries[1].enabled, 0);
    EXPECT_EQ(print(cJSON_GetObjectItem(entries[2].document, "order")), "1");

    EXPECT_EQ(take(nv_running_config_plugin_config_json("alpha")), R"({"a":{"c":2,"b":1},"d":[9]})");
    EXPECT_EQ(take(nv_rt_plugin_config_json("off")), R"({"k":"v"})");
    EXPECT_EQ(nv_running_config_plugin_config_json("nobody"), nullptr);
    EXPECT_EQ(nv_running_config_plugin_path("beta"), plugins + "/beta/plugin.so");
    EXPECT_EQ(nv_running_config_plugin_path("nobody"), nullptr);
    EXPECT_NE(nv_running_config_find("off"), nullptr);

    const cJSON *merged = nv_running_config_merged_json();
    EXPECT_EQ(
        print(cJSON_GetObjectItem(merged, "plugins")),
        R"({"order":["gamma","alpha","beta"],"bundles":{"gamma":{"enabled":true,"order":0,"bundle_dir":")" + plugins +
            R"(/gamma","config":{}},"alpha":{"enabled":true,"order":1,"bundle_dir":")" + plugins +
            R"(/alpha","override_path":")" + overrides +
            R"(/alpha.jsonc","config":{"a":{"c":2,"b":1},"d":[9]}},"beta":{"enabled":true,"order":5,"bundle_dir":")" +
            plugins + R"(/beta","config":{"port":1}}}})");
    EXPECT_EQ(merged->child->prev->string, std::string("plugins")); /* the generated member comes last */
    EXPECT_EQ(take(nv_rt_running_config_json()), print(merged));
    EXPECT_EQ(print(cJSON_GetObjectItem(nv_running_config_engine_json(), "plugins")), R"({"stale":true})");
    EXPECT_EQ(take(nv_running_config_engine_json_string()), print(engine));
}

TEST_F(RunningConfig, OrderBoundsAndAnOverrideThatOnlyDisables) {
    simple("big", R"("enabled": true, "order": 4294967295, "config": {"port": 5})");
    override_file("big.jsonc", R"({"enabled": false})");
    ASSERT_EQ(nv_running_config_init(engine, config_path.c_str()), 0);
    const nv_running_config_entry *entry = nv_running_config_find("big");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->order, 4294967295u);
    EXPECT_EQ(entry->enabled, 0);
    EXPECT_EQ(take(nv_running_config_plugin_config_json("big")), R"({"port":5})");
    EXPECT_EQ(print(cJSON_GetObjectItem(nv_running_config_merged_json(), "plugins")), R"({"order":[],"bundles":{}})");
}

struct BundleCase {
    const char *dir;
    const char *jsonc;
    const char *schema;
    bool with_so;
    const char *message; /* {b} stands for the plugin.jsonc path, {d} for the bundle folder */
};

TEST_F(RunningConfig, RefusesBadBundlesWithTheirMessage) {
    const BundleCase cases[] = {
        {"p", R"({"id":"p","enabled":true,"order":4294967296,"config":{}})", kSchema, true,
         "Plugin bundle {b} has invalid order"},
        {"p", R"({"id":"p","enabled":true,"order":-1,"config":{}})", kSchema, true,
         "Plugin bundle {b} has invalid order"},
        {"p", R"({"id":"p","enabled":true,"order":1.5,"config":{}})", kSchema, true,
         "Plugin bundle {b} has invalid order"},
        {"p", R"({"id":"p","enabled":true,"config":{},"extra":1})", kSchema, true,
         "Plugin bundle {b} contains unsupported field 'extra'"},
        {"q", R"({"id":"p","enabled":true,"config":{}})", kSchema, true,
         "Plugin bundle dir {d} does not match bundle id p"},
        {"p", R"({"id":"p","enabled":true})", kSchema, true, "Plugin bundle {b} missing object config"},
        {"p", R"({"id":"p","enabled":"yes","config":{}})", kSchema, true, "Plugin bundle {b} missing boolean enabled"},
        {"p", R"({"id":"","enabled":true,"config":{}})", kSchema, true, "Plugin bundle {b} missing valid id"},
        {"p", R"({"id":"abcdefghijklmnopqrstuvwxyz0123456","enabled":true,"config":{}})", kSchema, true,
         "Plugin bundle {b} id 'abcdefghijklmnopqrstuvwxyz0123456' exceeds max length 31"},
        {"p", R"([1])", kSchema, true, "Plugin bundle config {b} is not a JSON object"},
        {"p", R"({"id":"p","enabled":true,"config":{"port":101}})", kSchema, true,
         "Plugin bundle {b}.port is above schema maximum"},
        {"p", R"({"id":"p","enabled":true,"config":{}})", nullptr, true,
         "Plugin bundle missing config.schema.json: {d}/config.schema.json"},
        {"p", R"({"id":"p","enabled":true,"config":{}})", R"({"type":"array"})", true,
         "Plugin bundle schema {d}/config.schema.json must declare top-level type \"object\""},
        {"p", R"({"id":"p","enabled":true,"config":{}})", R"([])", true,
         "Plugin bundle schema {d}/config.schema.json is not a JSON object"},
        {"p", R"({"id":"p","enabled":true,"config":{}})", kSchema, false, "Plugin bundle missing plugin.so: {d}"},
    };
    for (const BundleCase &c : cases) {
        const std::string dir = bundle(c.dir, c.jsonc, c.schema);
        if (!c.with_so) ::unlink((dir + "/plugin.so").c_str());
        std::string message = c.message;
        for (const auto &[mark, value] :
             {std::pair<std::string, std::string>{"{b}", dir + "/plugin.jsonc"}, {"{d}", dir}})
            if (size_t at = message.find(mark); at != std::string::npos) message.replace(at, 3, value);
        expect_refused(message);
        std::filesystem::remove_all(dir);
    }
}

TEST_F(RunningConfig, RefusesBadOverridesAndLeavesTheRunningConfigurationAlone) {
    /* levels(k): k nested objects; merging recurses while both sides hold an object. */
    auto levels = [](int k) {
        std::string text = "{}";
        for (int level = 1; level < k; level++) text = R"({"n":)" + text + "}";
        return text;
    };
    simple("p", R"("enabled": true, "config": )" + levels(18));
    ASSERT_EQ(nv_running_config_init(engine, config_path.c_str()), 0);
    const std::string before = take(nv_running_config_merged_json_string());
    const std::string deep = levels(18);
    const std::string b = plugins + "/p/plugin.jsonc";
    const std::pair<std::string, std::string> cases[][2] = {
        {{"p.jsonc", R"({"id":"q"})"},
         {"", "Plugin override " + overrides + "/p.jsonc id 'q' does not match filename 'p'"}},
        {{"nobody.jsonc", R"({})"},
         {"", "Plugin override " + overrides + "/nobody.jsonc targets unknown plugin nobody"}},
        {{"p.jsonc", R"({"config":)" + deep + "}"}, {"", "Failed to merge override " + overrides + "/p.jsonc into p"}},
        {{"p.jsonc", R"({"config":{"port":101}})"}, {"", "Plugin bundle " + b + ".port is above schema maximum"}},
        {{"p.jsonc", R"({"order":-1})"}, {"", "Plugin override " + overrides + "/p.jsonc has invalid order"}},
        {{"p.jsonc", R"({"enabled":true,"plugin":1})"},
         {"", "Plugin override " + overrides + "/p.jsonc contains unsupported field 'plugin'"}},
        {{"abcdefghijklmnopqrstuvwxyz0123456.jsonc", R"({})"},
         {"",
          "Plugin override " + overrides +
              "/abcdefghijklmnopqrstuvwxyz0123456.jsonc id 'abcdefghijklmnopqrstuvwxyz0123456' exceeds max length 31"}},
    };
    for (const auto &c : cases) {
        override_file(c[0].first, c[0].second);
        expect_refused(c[1].second);
        ::unlink((overrides + "/" + c[0].first).c_str());
    }
    /* 17 levels of objects (with "config" the first) still merge. */
    override_file("p.jsonc", R"({"config":)" + levels(17) + "}");
    auto preview = std::make_unique<nv_running_config>();
    EXPECT_EQ(build(preview.get()).rc, 0);
    nv_running_config_release(preview.get());
    EXPECT_EQ(take(nv_running_config_merged_json_string()), before);
}

TEST_F(RunningConfig, AMissingOverrideRootIsFineAnUnreadableOneIsNot) {
    simple("p");
    std::filesystem::remove_all(overrides);
    auto preview = std::make_unique<nv_running_config>();
    EXPECT_EQ(build(preview.get()).rc, 0);
    nv_running_config_release(preview.get());
    write_file(overrides, "a file where the folder was");
    expect_refused("Failed to open local plugins config dir: " + overrides);
}

TEST_F(RunningConfig, RefusesEngineDocumentsItCannotHost) {
    simple("p");
    cJSON_AddNumberToObject(engine, "modules", 1);
    expect_refused("Engine config " + config_path + " contains legacy key 'modules'; use unified plugin bundles");
}

TEST_F(RunningConfig, HoldsAtMost127Bundles) {
    for (int i = 0; i < 128; i++) simple("p" + std::to_string(i));
    expect_refused("Too many plugin config files (max 127)");
    std::filesystem::remove_all(plugins + "/p0");
    auto preview = std::make_unique<nv_running_config>();
    ASSERT_EQ(build(preview.get()).rc, 0);
    EXPECT_EQ(preview->count, 127u);
    nv_running_config_release(preview.get());
}

TEST_F(RunningConfig, NamedPreviewRereadsOnlyThatPlugin) {
    simple("a", R"("enabled": true, "config": {"port": 1})");
    simple("b", R"("enabled": true, "config": {"port": 2})");
    override_file("a.jsonc", R"({"config": {"port": 3}})");
    ASSERT_EQ(nv_running_config_init(engine, config_path.c_str()), 0);
    /* Both change on disk; only the named one is read again, and its override has gone. */
    write_file(plugins + "/a/plugin.jsonc", R"({"id":"a","enabled":true,"order":9,"config":{"port":4}})");
    write_file(plugins + "/b/plugin.jsonc", R"({"id":"b","enabled":true,"config":{"port":5}})");
    ::unlink((overrides + "/a.jsonc").c_str());

    auto preview = std::make_unique<nv_running_config>();
    ASSERT_EQ(nv_running_config_build_named_preview(preview.get(), "a"), 0);
    EXPECT_EQ(take(nv_running_config_plugin_config_json_for(preview.get(), "a")), R"({"port":4})");
    EXPECT_EQ(take(nv_running_config_plugin_config_json_for(preview.get(), "b")), R"({"port":2})");
    EXPECT_STREQ(preview->entries[1].id, "a"); /* re-sorted by its new order */
    EXPECT_STREQ(nv_running_config_find_in(preview.get(), "a")->override_path, "");
    EXPECT_EQ(take(nv_running_config_plugin_config_json("a")), R"({"port":3})"); /* running one unchanged */

    EXPECT_EQ(nv_running_config_commit_preview(preview.get()), 0);
    EXPECT_EQ(preview->valid, 0);
    nv_running_config_release(preview.get()); /* a committed preview is already clear */
    EXPECT_EQ(take(nv_running_config_plugin_config_json("a")), R"({"port":4})");

    EXPECT_EQ(nv_running_config_build_named_preview(preview.get(), "nobody"), -1);
    EXPECT_EQ(nv_running_config_build_named_preview(preview.get(), ""), -1);

    write_file(tree / "elsewhere.jsonc", R"({"config": {"port": 6}})");
    ASSERT_EQ(::symlink((tree / "elsewhere.jsonc").c_str(), (overrides + "/b.jsonc").c_str()), 0);
    nv_test::Captured out =
        nv_test::capture([&] { EXPECT_EQ(nv_running_config_build_named_preview(preview.get(), "b"), -1); });
    EXPECT_NE(out.log.find("ERR engine: Plugin override is not a regular file: " + overrides + "/b.jsonc\n"),
              std::string::npos)
        << out.log;
    EXPECT_EQ(preview->valid, 0);
    EXPECT_EQ(preview->count, 0u);
}

TEST_F(RunningConfig, CommitRebuildValidateAndRefresh) {
    simple("a", R"("enabled": true, "config": {"port": 1})");
    ASSERT_EQ(nv_running_config_init(engine, config_path.c_str()), 0);
    const std::string before = take(nv_running_config_merged_json_string());

    auto preview = std::make_unique<nv_running_config>();
    write_file(plugins + "/a/plugin.jsonc", R"({"id":"a","enabled":true,"config":{"port":1000}})");
    EXPECT_EQ(build(preview.get()).rc, -1);
    EXPECT_EQ(nv_running_config_commit_preview(preview.get()), -1);
    nv_test::Captured out = nv_test::capture([&] {
        EXPECT_EQ(nv_running_config_validate(engine, config_path.c_str()), -1);
        EXPECT_EQ(nv_running_config_rebuild(), -1);
    });
    EXPECT_EQ(count_of(out.log, "is above schema maximum"), 2u);
    EXPECT_EQ(take(nv_running_config_merged_json_string()), before);

    write_file(plugins + "/a/plugin.jsonc", R"({"id":"a","enabled":true,"config":{"port":7}})");
    EXPECT_EQ(nv_running_config_validate(engine, config_path.c_str()), 0);
    EXPECT_EQ(take(nv_running_config_merged_json_string()), before);
    ASSERT_EQ(nv_running_config_rebuild(), 0);
    EXPECT_EQ(take(nv_running_config_plugin_config_json("a")), R"({"port":7})");

    write_file(config_path, document(R"(, "name": "renamed")"));
    ASSERT_EQ(nv_running_config_refresh_engine_config(), 0);
    EXPECT_EQ(print(cJSON_GetObjectItem(cJSON_GetObjectItem(nv_running_config_engine_json(), "engine"), "name")),
              R"("renamed")");
    EXPECT_EQ(take(nv_running_config_plugin_config_json("a")), R"({"port":7})"); /* entries untouched */

    nv_running_config_cleanup();
    EXPECT_EQ(g_running_config.valid, 0);
    EXPECT_EQ(nv_running_config_engine_json_string(), nullptr);
    EXPECT_EQ(nv_running_config_rebuild(), -1);
    uint32_t count = 9;
    EXPECT_EQ(nv_running_config_entries_for(nullptr, &count), nullptr);
    EXPECT_EQ(count, 0u);
}

TEST_F(RunningConfig, NeedsALoadedEngineConfiguration) {
    simple("a");
    nv_test::reset_running();
    auto preview = std::make_unique<nv_running_config>();
    EXPECT_EQ(build(preview.get()).rc, -1);
    EXPECT_EQ(preview->engine_json, nullptr);
}

TEST(DeepMerge, ObjectsMergeEverythingElseIsReplacedWhole) {
    cJSON *target = cJSON_Parse(R"({"a":{"c":2},"d":[1,2],"s":"x"})");
    cJSON *source = cJSON_Parse(R"({"a":{"b":1},"d":[3],"s":{"now":"object"}})");
    ASSERT_EQ(deep_merge_object_r(target, source, 0), 0);
    EXPECT_EQ(print(target), R"({"a":{"c":2,"b":1},"d":[3],"s":{"now":"object"}})");
    EXPECT_EQ(deep_merge_object_r(target, source, 17), -1);
    cJSON_Delete(target);
    cJSON_Delete(source);
}

} /* namespace */
