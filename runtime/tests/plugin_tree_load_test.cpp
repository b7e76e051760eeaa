/* A plug-in tree on disk becomes the running configuration, and each of its entries loads its
 * bundle through the pinned file or is refused with the loader's message. */
#include <gtest/gtest.h>

#include <string>

#include "config_test_support.h"
#include "nv/nv_config.h"
#include "nv/nv_running_config.h"
#include "plugin_test_support.h"

namespace {

using namespace plugin_test;

class PluginTree : public nv_test::ConfigTree {
protected:
    void TearDown() override {
        nv_plugin_unload_all();
        nv_running_config_cleanup();
        cJSON_Delete(engine);
        ConfigTree::TearDown();
    }
    cJSON *engine = nullptr;
};

TEST_F(PluginTree, RunningConfigurationEntriesLoadTheirBundles) {
    make_bundle(plugins, "flow-sharing", NV_FIXTURE_PLUGIN);
    const bundle broken = make_bundle(plugins, "broken", NV_FIXTURE_PLUGIN);
    nv_test::write_file(broken.so, "not a shared object, but hashed as one\n");
    write_manifest(broken.dir);
    const std::string config_path = write_config("config.jsonc", document());
    ASSERT_EQ(nv_config_load(config_path.c_str()), 0);
    engine = nv_config_load_json(config_path.c_str());
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(nv_running_config_init(engine, config_path.c_str()), 0);

    uint32_t count = 0;
    const nv_running_config_entry *entries = nv_running_config_entries(&count);
    ASSERT_EQ(count, 2u);
    ASSERT_STREQ(entries[0].id, "broken");
    ASSERT_STREQ(entries[1].id, "flow-sharing");

    nv_plugin_entry refused, loaded;
    log_capture refusal_log;
    EXPECT_EQ(nv_plugin_load_bundle(&refused, &entries[0]), -1);
    const std::string refusal = refusal_log.text();
    EXPECT_NE(refusal.find("ERR engine: Plugin " + broken.so + " is not a 64-bit ELF"), std::string::npos) << refusal;

    log_capture load_log;
    ASSERT_EQ(nv_plugin_load_bundle(&loaded, &entries[1]), 0) << load_log.text();
    EXPECT_STREQ(loaded.id, "flow-sharing");
    EXPECT_EQ(std::string(loaded.so_path), std::string(entries[1].plugin_path));
    ASSERT_NE(loaded.descriptor, nullptr);
    EXPECT_STREQ(loaded.descriptor->id, "flow-sharing");
}

} /* namespace */
