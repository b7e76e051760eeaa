#pragma once

/* Shared set-up for the plug-in runtime tests: a fresh runtime, a published image, and the
 * exact line a contract violation writes before aborting. */

#include <gtest/gtest.h>

#include <string>

#include "plugin/plugin_host.h"
#include "plugin/runtime_commands.h"
#include "plugin/runtime_context.h"
#include "plugin/runtime_readers.h"

inline void reset_plugin_runtime() {
    runtime_readers_reset();
    runtime_forget_host_state();
    g_runtime_flow_table.store(nullptr);
    g_runtime_discovered.store(false);
    g_runtime_activated.store(false);
    runtime_clear_thread_context();
    runtime_set_command_access(nullptr);
    g_runtime_app_registry_control_slot.store(-1);
    g_runtime_app_registry_control_thread_bound.store(false);
    g_runtime_app_registry_control_thread.store(pthread_t{});
}

/* Makes image the active one and opens admission, as telemetry start-up does. */
inline void publish_image(void *image) {
    g_active_runtime_snapshot.store(static_cast<nv_runtime_snapshot *>(image));
    g_runtime_first_image_published.store(true);
    g_runtime_control_admission_open.store(true);
}

/* Claims and initialises worker position worker on the calling thread. */
inline void start_worker(uint32_t worker) {
    ASSERT_EQ(runtime_worker_reader_claim(worker), 0);
    g_runtime_worker_initialized[worker].store(true);
}

/* The ERR line of a contract violation, as a death-test pattern. */
inline std::string violation_line(const std::string &reason, const std::string &plugin = "<unknown>") {
    std::string escaped;
    for (char c : "Plugin " + plugin + " violated the generic config-update ABI: " + reason) {
        if (std::string(".[]()*+?{}|^$\\").find(c) != std::string::npos) escaped += '\\';
        escaped += c;
    }
    return "\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\] ERR engine: " + escaped + "\n";
}

class PluginRuntimeTest : public testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        reset_plugin_runtime();
    }
    void TearDown() override { reset_plugin_runtime(); }
};
