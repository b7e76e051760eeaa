#pragma once

/*
 * The plug-in host in its real start-up order over bundles of the dispatch fixture in a
 * private plug-in root (permissive trust): configuration, running configuration, discovery,
 * capture set-up, activation, worker 0 and the first image. Each bundle's hooks append what
 * they see to a file of their own.
 */

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "capture_test_support.h"
#include "config_test_support.h"
#include "nv/nv_config.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_running_config.h"
#include "plugin_test_support.h"

namespace host_test {

class PluginHost : public nv_test::ConfigTree {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ConfigTree::SetUp();
        reset_plugin_runtime();
        nv_test::reset_capture_state();
    }
    void TearDown() override {
        if (captured_) nv_pcap_cleanup();
        nv_test::reset_capture_state();
        nv_running_config_cleanup();
        cJSON_Delete(engine_);
        reset_plugin_runtime();
        ConfigTree::TearDown();
    }

    /* A bundle <root>/<id> of fixture whose config adds extra members to its output file. */
    std::string bundle(const std::string &id, const std::string &fixture, const std::string &extra = "",
                       bool enabled = true) {
        plugin_test::make_bundle(plugins, id, fixture);
        const std::string output = configure(id, extra, enabled);
        std::filesystem::remove(output);
        return output;
    }

    /* Rewrites only the bundle's plugin.jsonc; returns the output file. */
    std::string configure(const std::string &id, const std::string &extra = "", bool enabled = true) {
        const std::string output = tree / (id + ".out");
        plugin_test::write_file(plugins + "/" + id + "/plugin.jsonc",
                                "{\"id\": \"" + id + "\", \"enabled\": " + (enabled ? "true" : "false") +
                                    ", \"config\": {\"output\": \"" + output + "\"" + extra + "}}\n");
        return output;
    }

    /* Loads the configuration and the running configuration, then discovers. */
    int discover() {
        const std::string path = write_config("config.jsonc", document());
        config_path_ = path;
        if (nv_config_load(path.c_str()) != 0) return -1;
        g_config.max_flows = 1024;
        g_config.idle_timeout_sec = 0;
        g_config.closed_timeout_sec = 0;
        g_config.long_lived_timeout_sec = 0;
        cJSON_Delete(engine_);
        engine_ = nv_config_load_json(path.c_str());
        if (engine_ == nullptr || nv_running_config_init(engine_, path.c_str()) != 0) return -1;
        return nv_plugin_runtime_discover_from_json();
    }

    /* Capture set-up, activation, worker 0 and the first image. */
    int start() {
        if (nv_pcap_init(nullptr) != 0) return -1;
        captured_ = true;
        if (nv_plugin_runtime_activate_with_flow_table(nv_pcap_get_flow_table()) != 0) return -1;
        if (nv_plugin_runtime_thread_init(0) != 0) return -1;
        return nv_plugin_runtime_bringup_first_image(nullptr);
    }

    /* Runs the capture clean-up now (the hooks' last lines are written then). */
    void stop() {
        if (captured_) nv_pcap_cleanup();
        captured_ = false;
    }

    static std::vector<std::string> lines(const std::string &path) {
        std::vector<std::string> out;
        std::istringstream in(plugin_test::read_file(path));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    /* The lines of path that start with prefix. */
    static std::vector<std::string> lines_with(const std::string &path, const std::string &prefix) {
        std::vector<std::string> out;
        for (const auto &line : lines(path))
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }

    /* The running configuration the bundles on disk would make now. */
    std::unique_ptr<nv_running_config> preview() {
        auto p = std::make_unique<nv_running_config>();
        if (nv_running_config_build_preview(p.get(), engine_, config_path_.c_str()) != 0) return nullptr;
        return p;
    }

private:
    std::string config_path_;
    cJSON *engine_ = nullptr;
    bool captured_ = false;
};

} /* namespace host_test */
