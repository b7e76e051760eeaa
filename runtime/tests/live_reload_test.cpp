/* Live reloads from disk and of plug-in configurations, and the engine-control capability. */
#include <pthread.h>

#include <cstring>

#include "nv/nv_engine_control.h"
#include "nv/nv_subnet.h"
#include "support/oracle.h"
#include "telemetry_test_support.h"

namespace {

class LiveReload : public telemetry_test::TelemetryHost {
protected:
    /* The running configuration file rewritten with the engine document's extras. */
    void rewrite(const std::string &engine_extra, const std::string &rest = "",
                 const std::string &subnets = "\"10.0.0.0/8\"") {
        std::string text = document(engine_extra, rest);
        const std::string from = "\"local_subnets\": [\"10.0.0.0/8\"]";
        text.replace(text.find(from), from.size(), "\"local_subnets\": [" + subnets + "]");
        write_config("config.jsonc", text);
    }
    std::string reload(int expected) {
        char text[NV_RELOAD_MESSAGE_BYTES] = "stale";
        EXPECT_EQ(nv_runtime_reload_from_disk(registry, text, sizeof text), expected);
        return text;
    }
    static std::string sha256_of(const std::string &path) {
        return plugin_test::run("sha256sum '" + path + "' | cut -c1-64 | tr -d '\\n'");
    }
    std::string config_file() const { return tree / "config.jsonc"; }
};

TEST_F(LiveReload, OnlyLocalSubnetsApplyAndMoveTheVersion) {
    NV_NEED_ORACLE(nvtest::have_program("sha256sum"), "sha256sum");
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);
    nv_config_set_running_version(sha256_of(config_file()).c_str());
    const std::string started = nv_config_running_version();

    rewrite("", "", "\"10.0.0.0/8\", \"172.16.0.0/12\"");
    EXPECT_EQ(reload(0), "");
    EXPECT_EQ(nv_config_get()->direction.local_subnet_count, 2);
    EXPECT_EQ(std::string(nv_config_running_version()), sha256_of(config_file()));
    EXPECT_NE(std::string(nv_config_running_version()), started);
    const std::string applied = nv_config_running_version();

    const uint32_t max_flows = nv_config_get()->max_flows;
    struct refused {
        const char *what;
        std::string from, to;
    } rows[] = {
        {"a restart key", "\"buffer_ring_bytes\": 256", "\"buffer_ring_bytes\": 256, \"max_flows\": 4096"},
        {"an engine key", "\"engine\": {", "\"engine\": {\"stats_interval_sec\": 7, "},
    };
    for (const refused &r : rows) {
        SCOPED_TRACE(r.what);
        std::string text = document();
        text.replace(text.find(r.from), r.from.size(), r.to);
        write_config("config.jsonc", text);
        EXPECT_EQ(reload(-1), "engine_config_restart_required");
        EXPECT_EQ(std::string(nv_config_running_version()), applied);
        EXPECT_EQ(nv_config_get()->direction.local_subnet_count, 2);
        EXPECT_EQ(nv_config_get()->max_flows, max_flows);
    }
    {
        plugin_test::log_capture log;
        write_config("config.jsonc", "{\"version\": 3, \"engine\": ");
        EXPECT_EQ(reload(-1), "invalid_plugin_config");
        EXPECT_THAT(log.text(), testing::HasSubstr("ERR"));
        EXPECT_EQ(std::string(nv_config_running_version()), applied);
    }
}

TEST_F(LiveReload, StartupValuesAndApiChangesDoNotBlockAReload) {
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);
    const int32_t batch = nv_config_get()->live_batch_ms;
    plugin_test::log_capture log;
    rewrite("", ",\n  \"capture\": {\"live_batch_ms\": 25},\n  \"api\": {\"enabled\": false}");
    EXPECT_EQ(reload(0), "");
    EXPECT_THAT(log.text(), testing::HasSubstr("capture.live_batch_ms change takes effect on restart"));
    EXPECT_EQ(nv_config_get()->live_batch_ms, batch);
}

TEST_F(LiveReload, PluginConfigurationsReloadAllOrOne) {
    bundle("updater", NV_DISPATCH_UPDATER, ", \"update\": \"accept\"");
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);
    char text[NV_RELOAD_MESSAGE_BYTES] = "";
    int kind = -1;

    configure("updater", ", \"update\": \"replace\"");
    EXPECT_EQ(nv_runtime_reload_running_config_with_error_kind(registry, &kind, text, sizeof text), 0) << text;
    EXPECT_EQ(kind, NV_RELOAD_ERROR_NONE);
    configure("updater", ", \"update\": \"reject\"");
    EXPECT_EQ(nv_runtime_reload_named_plugin_config_with_error_kind("updater", registry, &kind, text, sizeof text), -1);
    EXPECT_EQ(kind, NV_RELOAD_ERROR_TRANSACTION);
    EXPECT_STRNE(text, "");
    EXPECT_STREQ(nv_plugin_find("updater")->last_error, text);
    EXPECT_EQ(nv_runtime_reload_named_plugin_config_with_error_kind("", registry, &kind, text, sizeof text), -1);
    EXPECT_EQ(kind, NV_RELOAD_ERROR_BUILD);
    EXPECT_STREQ(text, "invalid_plugin_config");
    EXPECT_EQ(nv_runtime_reload_named_plugin_config_with_error_kind("nope", registry, &kind, text, sizeof text), -1);
    EXPECT_EQ(kind, NV_RELOAD_ERROR_BUILD);
    configure("updater", ", \"update\": \"accept\"");
    EXPECT_EQ(nv_runtime_reload_named_plugin_config_with_error_kind("updater", registry, &kind, text, sizeof text), 0)
        << text;
}

/* The capability is issued once per process, so each case runs in a child of its own. */
class EngineControlDeathTest : public nv_test::ConfigTree {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ConfigTree::SetUp();
        const std::string path = write_config("config.jsonc", document());
        ASSERT_EQ(nv_config_load(path.c_str()), 0);
        engine_ = nv_config_load_json(path.c_str());
        ASSERT_EQ(nv_running_config_init(engine_, path.c_str()), 0);
    }
    void TearDown() override {
        nv_running_config_cleanup();
        cJSON_Delete(engine_);
        ConfigTree::TearDown();
    }
    cJSON *engine_ = nullptr;
};

const char *const kMisuse = "nv-dpi engine-control capability misuse: ";

void *release_elsewhere(void *capability) {
    nv_engine_control_capability_release_internal(static_cast<nv_engine_control_capability *>(capability));
    return nullptr;
}

void *allowed_elsewhere(void *capability) {
    return reinterpret_cast<void *>(static_cast<intptr_t>(nv_runtime_reload_allowed_internal(
        static_cast<nv_engine_control_capability *>(capability), NV_RELOAD_SOURCE_ENGINE)));
}

TEST_F(EngineControlDeathTest, TheOwnerReloadsUntilAdmissionCloses) {
    EXPECT_EXIT(
        {
            nv_engine_control_capability *token = nv_engine_control_capability_acquire_internal();
            char message[NV_RELOAD_MESSAGE_BYTES];
            pthread_t thread;
            void *elsewhere = nullptr;
            pthread_create(&thread, nullptr, allowed_elsewhere, token);
            pthread_join(thread, &elsewhere);
            nv_plugin_runtime_config_transaction_begin();
            const int in_transaction = nv_runtime_reload_allowed_internal(token, NV_RELOAD_SOURCE_ENGINE);
            nv_plugin_runtime_config_transaction_end();
            const bool ok = nv_runtime_reload_allowed_internal(token, NV_RELOAD_SOURCE_ENGINE) == 1 &&
                            nv_runtime_reload_allowed_internal(token, 3) == 0 && elsewhere == nullptr &&
                            in_transaction == 0 &&
                            nv_runtime_reload_from_disk_internal(token, NV_RELOAD_SOURCE_ENGINE, nullptr, message) == 0 &&
                            message[0] == '\0';
            nv_plugin_runtime_engine_control_admission_close();
            const bool closed = nv_runtime_reload_allowed_internal(token, NV_RELOAD_SOURCE_ENGINE) == 0;
            nv_engine_control_capability_release_internal(token);
            std::exit(ok && closed ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(EngineControlDeathTest, MisuseEndsTheProcess) {
    const std::string late = std::string(kMisuse) + "invalid or late acquire\n";
    const std::string premature = std::string(kMisuse) + "invalid or premature release\n";
    EXPECT_DEATH(
        {
            nv_engine_control_capability_acquire_internal();
            nv_engine_control_capability_acquire_internal();
        },
        late);
    EXPECT_DEATH(nv_engine_control_capability_release_internal(nv_engine_control_capability_acquire_internal()),
                 premature); /* admission still open */
    EXPECT_DEATH(
        {
            nv_engine_control_capability *token = nv_engine_control_capability_acquire_internal();
            nv_plugin_runtime_engine_control_admission_close();
            pthread_t thread;
            pthread_create(&thread, nullptr, release_elsewhere, token);
            pthread_join(thread, nullptr);
        },
        premature);
    EXPECT_DEATH(
        {
            nv_engine_control_capability *token = nv_engine_control_capability_acquire_internal();
            nv_plugin_runtime_engine_control_admission_close();
            nv_engine_control_capability_release_internal(token);
            char message[NV_RELOAD_MESSAGE_BYTES];
            nv_runtime_reload_from_disk_internal(token, NV_RELOAD_SOURCE_ENGINE, nullptr, message);
        },
        std::string(kMisuse) + "unauthenticated reload\n"); /* a stale token */
    EXPECT_DEATH(
        {
            nv_engine_control_capability *token = nv_engine_control_capability_acquire_internal();
            char message[NV_RELOAD_MESSAGE_BYTES];
            nv_runtime_reload_from_disk_internal(token, 9, nullptr, message);
        },
        std::string(kMisuse) + "invalid reload source\n");
    EXPECT_DEATH(nv_runtime_reload_from_disk_internal(nv_engine_control_capability_acquire_internal(),
                                                      NV_RELOAD_SOURCE_ENGINE, nullptr, nullptr),
                 std::string(kMisuse) + "null reload result\n");
    nv_running_config_cleanup();
    EXPECT_DEATH(nv_engine_control_capability_acquire_internal(), late); /* no running configuration */
}

} /* namespace */
