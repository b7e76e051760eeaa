/*
 * Discovery, activation, worker initialisation and clean-up of real bundles, and how their
 * classify hooks are ordered.
 */
#include <thread>

#include "nv/nv_plugin_dispatch.h"
#include "plugin/plugin_registry.h"
#include "plugin_host_support.h"

using namespace nv_test;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

class HostLifecycle : public host_test::PluginHost {};

TEST_F(HostLifecycle, EmptyRootRunsTheL4ClassifierAndDiscoveryNeedsAFreshRuntime) {
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(nv_plugin_registry_count(), 1u);
    EXPECT_STREQ(nv_plugin_get_registry(0)->id, "l4_classifier");
    EXPECT_EQ(nv_runtime_plugin_loaded("l4_classifier"), 0);
    EXPECT_EQ(nv_plugin_runtime_bringup_first_image(nullptr), -1); /* only discovered */
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(nv_runtime_plugin_loaded("l4_classifier"), 1);
    EXPECT_EQ(nv_plugin_runtime_bringup_first_image(nullptr), -1); /* an image is out */

    plugin_test::log_capture log;
    EXPECT_EQ(nv_plugin_runtime_discover_from_json(), -1);
    EXPECT_TRUE(plugin_test::has_line(log.text(), "ERR", "Plugin runtime discovery requires a fresh process runtime"));
    stop();
    ASSERT_EQ(nv_plugin_runtime_discover_from_json(), 0);
    EXPECT_EQ(nv_plugin_registry_count(), 1u);
    nv_plugin_runtime_cleanup();
}

struct activation_failure {
    const char *name;
    std::vector<std::tuple<std::string, std::string, bool>> bundles; /* id, fixture, enabled */
    const char *line;
};

TEST_F(HostLifecycle, ActivationRefusesBadPluginSets) {
    const std::vector<activation_failure> cases = {
        {"disabled dependency",
         {{"dependent", NV_DISPATCH_DEPENDENT, true}, {"recorder", NV_DISPATCH_RECORDER, false}},
         "disabled dependency: plugin dependent (packet) requires plugin:recorder"},
        {"malformed dependency", {{"malformed", NV_DISPATCH_MALFORMED, true}},
         "plugin malformed (packet) has invalid dependency 'recorder'"},
        {"event id 13", {{"bad_event", NV_DISPATCH_BAD_EVENT, true}}, "Plugin bad_event declares invalid event id 13"},
        {"descriptor id differs from its folder", {{"renamed", NV_DISPATCH_RECORDER, true}},
         "plugin_set_restart_required"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(plugins);
        std::filesystem::create_directories(plugins);
        for (const auto &[id, fixture, enabled] : c.bundles) bundle(id, fixture, "", enabled);
        ASSERT_EQ(discover(), 0);
        plugin_test::log_capture log;
        EXPECT_EQ(nv_pcap_init(nullptr), 0);
        EXPECT_EQ(nv_plugin_runtime_activate_with_flow_table(nv_pcap_get_flow_table()), -1);
        EXPECT_TRUE(plugin_test::has_line(log.text(), "ERR", c.line));
        EXPECT_EQ(nv_plugin_registry_count(), 0u); /* clean-up ran */
        nv_pcap_cleanup();
        nv_running_config_cleanup();
        reset_plugin_runtime();
    }
}

TEST_F(HostLifecycle, AFailedWorkerKeepsNoThreadStateAndCleanUpRunsOnTheLastWorker) {
    const std::string out = bundle("recorder", NV_DISPATCH_RECORDER, ", \"fail_worker\": 3");
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start(), 0);
    {
        plugin_test::log_capture log;
        int rc = 0;
        std::thread([&] { rc = nv_plugin_runtime_thread_init(3); }).join();
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(plugin_test::has_line(log.text(), "ERR", "Plugin recorder thread_init failed for worker 3"));
    }
    EXPECT_EQ(g_runtime_readers[3].registered.load(), 0);
    std::thread([] {
        ASSERT_EQ(nv_plugin_runtime_thread_init(2), 0);
        nv_plugin_runtime_thread_cleanup(2);
        nv_plugin_runtime_worker_reader_unregister(2);
    }).join();
    EXPECT_THAT(lines(out), ElementsAre("global_init", "thread_init 0", "thread_init 2"));
    stop();
    EXPECT_THAT(lines(out), ElementsAre("global_init", "thread_init 0", "thread_init 2", "thread_cleanup 2",
                                        "thread_cleanup 0", "global_cleanup"));
}

TEST_F(HostLifecycle, HigherClassifyOrderIsAskedFirstAndAMatchEndsClassification) {
    struct order_case {
        const char *high;
        size_t high_calls, low_calls;
    };
    const std::vector<order_case> cases = {{"match", 1, 0}, {"miss", 3, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.high);
        std::filesystem::remove_all(plugins);
        std::filesystem::create_directories(plugins);
        const std::string high = bundle("high", NV_DISPATCH_HIGH, std::string(", \"classify\": \"") + c.high + "\"");
        const std::string low = bundle("low", NV_DISPATCH_LOW);
        ASSERT_EQ(discover(), 0);
        ASSERT_EQ(start(), 0);
        const uint32_t x = v4(10, 0, 0, 9), y = v4(192, 0, 2, 1);
        const std::string file = text2pcap(tree, "order.pcap", 1,
                                           {udp4(x, y, 1000, 2000, 10), udp4(y, x, 2000, 1000, 10), udp4(x, y, 1000, 2000, 10)});
        ASSERT_EQ(nv_pcap_process_file(file.c_str()), 3);
        stop();
        EXPECT_EQ(lines_with(high, "classify ").size(), c.high_calls);
        EXPECT_EQ(lines_with(low, "classify ").size(), c.low_calls);
        nv_running_config_cleanup();
        reset_plugin_runtime();
    }
}

} /* namespace */
