#pragma once

/*
 * A registry over the plug-in host in its real start-up order: the plug-ins' telemetry_init
 * runs in plug-in id order inside builder scopes, failures roll back newest first, and the
 * first image carries the registry's commands.
 */

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <string>
#include <vector>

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

/* As the runtime's telemetry start does it: each plug-in with telemetry_init in id order;
 * on a failure that plug-in and every earlier one are rolled back, last first. */
inline int run_telemetry_init(nv_telemetry *registry) {
    std::vector<nv_plugin_entry *> entries;
    for (uint32_t slot = 0; slot < nv_plugin_registry_count(); slot++) {
        nv_plugin_entry *entry = nv_plugin_get_registry(slot);
        if (entry != nullptr && entry->descriptor != nullptr && entry->id[0] != '\0') entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end(),
              [](const nv_plugin_entry *a, const nv_plugin_entry *b) { return std::string(a->id) < b->id; });
    std::vector<nv_plugin_entry *> done;
    for (nv_plugin_entry *entry : entries) {
        if (entry->descriptor->telemetry_init == nullptr) continue;
        nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
        int result = nv_telemetry_command_builder_begin(registry, entry);
        if (result == 0) {
            result = entry->descriptor->telemetry_init(registry);
            const int end = nv_telemetry_command_builder_end(registry, entry);
            if (result == 0) result = end;
        }
        nv_runtime_restore_current_plugin(previous);
        if (result != 0) {
            nv_telemetry_unregister_commands(registry, entry->id);
            for (auto it = done.rbegin(); it != done.rend(); ++it) nv_telemetry_unregister_commands(registry, (*it)->id);
            return -1;
        }
        done.push_back(entry);
    }
    return 0;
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

    /* Capture set-up, activation, worker 0, telemetry_init and the first image with the
     * registry bound. */
    int start_with_registry() {
        if (nv_pcap_init(nullptr) != 0) return -1;
        captured_ = true;
        if (nv_plugin_runtime_activate_with_flow_table(nv_pcap_get_flow_table()) != 0) return -1;
        if (nv_plugin_runtime_thread_init(0) != 0) return -1;
        if (run_telemetry_init(registry) != 0) return -2;
        return nv_plugin_runtime_bringup_first_image(registry);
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
