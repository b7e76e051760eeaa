#pragma once

/*
 * A registry over the plug-in host in its real start-up order: the plug-ins' telemetry_init
 * runs in plug-in id order inside builder scopes, failures roll back newest first, and the
 * first image carries the registry's commands.
 */

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>

#include "nv/nv_errno.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_telemetry.h"
#include "plugin_host_support.h"

namespace telemetry_test {

/* The answer of one dispatch. */
struct answer {
    int length = 0;
    int status = -1;
    std::string text;
    cJSON *json() const { return cJSON_Parse(text.c_str()); }
};

inline answer dispatch(nv_telemetry *registry, const char *name, const cJSON *params = nullptr,
                       size_t capacity = 65536) {
    std::string buffer(capacity, '\0');
    answer a;
    a.length = nv_telemetry_dispatch(registry, name, params, buffer.data(), capacity, &a.status);
    if (a.length >= 0) a.text.assign(buffer.c_str());
    return a;
}

/* The member path of a reply's JSON as compact text ("" when missing). */
inline std::string member(const answer &a, std::initializer_list<const char *> path) {
    cJSON *root = a.json();
    cJSON *at = root;
    for (const char *key : path) at = at != nullptr ? cJSON_GetObjectItemCaseSensitive(at, key) : nullptr;
    std::string out;
    if (at != nullptr) {
        char *text = cJSON_PrintUnformatted(at);
        out = text;
        cJSON_free(text);
    }
    cJSON_Delete(root);
    return out;
}

class TelemetryHost : public host_test::PluginHost {
protected:
    void SetUp() override {
        PluginHost::SetUp();
        registry = nv_telemetry_init_headless();
        ASSERT_NE(registry, nullptr);
    }
    void TearDown() override {
        stop();
        nv_telemetry_cleanup(registry);
        PluginHost::TearDown();
    }

    /* Capture set-up, activation, worker 0, then statistics and telemetry start with the
     * registry: 0, or -2 when telemetry start failed. */
    int start_with_registry() {
        if (nv_pcap_init(nullptr) != 0) return -1;
        captured_ = true;
        if (nv_plugin_runtime_activate_with_flow_table(nv_pcap_get_flow_table()) != 0) return -1;
        if (nv_plugin_runtime_thread_init(0) != 0) return -1;
        nv_plugin_runtime_stats_init();
        return nv_plugin_runtime_telemetry_init(registry) == 0 ? 0 : -2;
    }

    void stop() {
        if (captured_) nv_pcap_cleanup();
        captured_ = false;
    }

    nv_telemetry *registry = nullptr;

private:
    bool captured_ = false;
};

} /* namespace telemetry_test */
