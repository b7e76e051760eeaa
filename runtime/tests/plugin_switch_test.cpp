/* Switching plug-ins on and off while the runtime runs, and live configuration updates. */
#include "nv/nv_event.h"
#include "nv/nv_flow.h"
#include "nv/nv_flow_ref.h"
#include "nv/nv_plugin_dispatch.h"
#include "plugin/plugin_registry.h"
#include "plugin_host_support.h"

using testing::ElementsAre;

namespace {

class Switches : public host_test::PluginHost {
protected:
    int set(const char *id, int enable, std::string *error = nullptr) {
        char text[128] = "";
        kind = -1;
        relations = nv_plugin_relationships{};
        const int rc = nv_plugin_runtime_set_enabled(id, enable, &relations, &kind, text, sizeof text);
        if (error != nullptr) *error = text;
        return rc;
    }
    nv_plugin_relationships relations{};
    int kind = -1;
};

TEST_F(Switches, DependantsAndDependenciesDecideWhoMaySwitch) {
    const std::string dependent = bundle("dependent", NV_DISPATCH_DEPENDENT);
    bundle("recorder", NV_DISPATCH_RECORDER);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start(), 0);
    std::string error;

    EXPECT_EQ(set("nope", 1, &error), -1);
    EXPECT_EQ(kind, NV_PLUGIN_SWITCH_UNAVAILABLE);
    EXPECT_EQ(error, "plugin not found: nope");

    EXPECT_EQ(set("recorder", 0, &error), -1);
    EXPECT_EQ(kind, NV_PLUGIN_SWITCH_DEPENDANTS);
    EXPECT_EQ(error, "plugin has active dependents");
    ASSERT_EQ(relations.dependents_count, 1u);
    EXPECT_STREQ(relations.dependents[0].id, "dependent");

    EXPECT_EQ(set("dependent", 0), 0);
    EXPECT_EQ(nv_runtime_plugin_loaded("dependent"), 0);
    EXPECT_EQ(set("dependent", 0), 0); /* already off */
    EXPECT_EQ(set("recorder", 0), 0);
    EXPECT_EQ(set("dependent", 1, &error), -1);
    EXPECT_EQ(kind, NV_PLUGIN_SWITCH_DEPENDENCY);
    EXPECT_EQ(error, "plugin dependency unavailable");
    ASSERT_EQ(relations.requires_count, 1u);
    EXPECT_STREQ(relations.requires_[0].id, "recorder");

    EXPECT_EQ(set("recorder", 1), 0);
    EXPECT_EQ(set("dependent", 1), 0);
    EXPECT_EQ(set("dependent", 1), 0);
    EXPECT_EQ(kind, NV_PLUGIN_SWITCH_OK);
    EXPECT_EQ(nv_runtime_plugin_loaded("dependent"), 1);
    /* Switching off released the global and worker state; switching on made it again. */
    EXPECT_THAT(lines(dependent), ElementsAre("global_init", "thread_init 0", "thread_cleanup 0", "global_cleanup",
                                              "global_init", "thread_init 0"));
}

TEST_F(Switches, RelationshipsListRequirementsAndRunningDependants) {
    bundle("dependent", NV_DISPATCH_DEPENDENT);
    bundle("recorder", NV_DISPATCH_RECORDER);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start(), 0);
    nv_plugin_relationships r{};
    char error[128] = "";
    ASSERT_EQ(nv_plugin_collect_relationships(&g_running_config, "dependent", &r, error, sizeof error), 0) << error;
    ASSERT_EQ(r.requires_count, 1u);
    EXPECT_STREQ(r.requires_[0].id, "recorder");
    EXPECT_STREQ(r.requires_[0].stage, "packet");
    EXPECT_EQ(r.dependents_count, 0u);
    ASSERT_EQ(nv_plugin_collect_relationships(&g_running_config, "recorder", &r, error, sizeof error), 0);
    EXPECT_EQ(r.requires_count, 0u);
    ASSERT_EQ(r.dependents_count, 1u);
    EXPECT_STREQ(r.dependents[0].id, "dependent");
    /* Only running plug-ins count as dependants. */
    ASSERT_EQ(set("dependent", 0), 0);
    ASSERT_EQ(nv_plugin_collect_relationships(&g_running_config, "recorder", &r, error, sizeof error), 0);
    EXPECT_EQ(r.dependents_count, 0u);
    EXPECT_EQ(nv_plugin_collect_relationships(&g_running_config, "l4_classifier", &r, error, sizeof error), -1);
    EXPECT_STREQ(error, "plugin not found");
    EXPECT_EQ(nv_plugin_collect_relationships(nullptr, "recorder", &r, error, sizeof error), -1);
}

TEST_F(Switches, ConfigUpdatesAcceptReplaceAndReject) {
    struct update_case {
        const char *update;
        int rc;
        const char *last_error;
        std::vector<std::string> tail;
    };
    const std::vector<update_case> cases = {
        {"accept", 0, "", {"accept"}},
        {"replace", 0, "", {"replace", "reclaimed"}},
        {"reject", -1, "bad_value", {"reject"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.update);
        const std::string out = bundle("updater", NV_DISPATCH_UPDATER, std::string(", \"update\": \"") + c.update + "\"");
        ASSERT_EQ(discover(), 0);
        ASSERT_EQ(start(), 0);
        nv_plugin_entry *entry = nv_plugin_find("updater");
        ASSERT_NE(entry, nullptr);
        {
            plugin_test::log_capture log;
            EXPECT_EQ(nv_plugin_runtime_entry_reload_config(entry, nullptr), c.rc);
        }
        EXPECT_STREQ(entry->last_error, c.last_error);
        EXPECT_EQ(nv_runtime_plugin_loaded("updater"), 1); /* a rejection keeps it running */
        std::vector<std::string> got = lines(out);
        got.erase(got.begin(), got.begin() + 2); /* global_init, thread_init 0 */
        EXPECT_EQ(got, c.tail);
        stop();
        nv_running_config_cleanup();
        reset_plugin_runtime();
    }
}

using SwitchesDeathTest = Switches;

TEST_F(SwitchesDeathTest, UpdatesThatBreakTheProtocolEndTheProcess) {
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"no_retire", "successful update omitted retirement"},
        {"reject_upper", "config-update rejection reason is invalid"},
    };
    for (const auto &[update, reason] : cases) {
        SCOPED_TRACE(update);
        bundle("updater", NV_DISPATCH_UPDATER, std::string(", \"update\": \"") + update + "\"");
        EXPECT_DEATH(
            {
                if (discover() != 0 || start() != 0) std::abort();
                nv_plugin_runtime_entry_reload_config(nv_plugin_find("updater"), nullptr);
            },
            violation_line(reason, "updater"));
    }
}

} /* namespace */

namespace {

class Transactions : public host_test::PluginHost {
protected:
    /* Prepares a whole reload of what is on disk now; the plan or the reason. */
    std::string prepare(nv_plugin_config_plan &plan, const char *id = nullptr, int subnets = 0) {
        next = preview();
        if (next == nullptr) return "preview failed";
        char error[128] = "";
        const int rc = nv_plugin_prepare_config_transaction(next.get(), id, subnets, &plan, error, sizeof error);
        return rc == 0 ? "ok" : error;
    }
    /* Applies plan and makes the preview the running configuration. */
    std::string apply_and_commit(const nv_plugin_config_plan &plan) {
        char error[128] = "";
        if (nv_plugin_apply_config_transaction(&plan, next.get(), error, sizeof error) != 0) return error;
        if (nv_running_config_commit_preview(next.get()) != 0) return "commit failed";
        nv_plugin_commit_config_transaction(&plan, &g_running_config);
        return nv_plugin_runtime_refresh_dispatch() == 0 ? "ok" : "refresh failed";
    }
    std::unique_ptr<nv_running_config> next;
};

TEST_F(Transactions, OneLiveChangeAtATimeAndRestartCodesForTheRest) {
    const std::string updater = bundle("updater", NV_DISPATCH_UPDATER, ", \"update\": \"accept\"");
    bundle("recorder", NV_DISPATCH_RECORDER);
    const std::string low = bundle("low", NV_DISPATCH_LOW, "", false);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start(), 0);
    nv_plugin_config_plan plan{};

    EXPECT_EQ(prepare(plan), "ok");
    EXPECT_EQ(plan.present, 0);
    EXPECT_EQ(prepare(plan, "nope"), "plugin_not_found");

    configure("updater", ", \"update\": \"replace\"");
    configure("recorder", ", \"changed\": 1");
    EXPECT_EQ(prepare(plan), "mixed_plugin_config_transaction");
    configure("recorder");
    EXPECT_EQ(prepare(plan, nullptr, 1), "mixed_plugin_config_transaction");
    ASSERT_EQ(prepare(plan), "ok");
    EXPECT_EQ(plan.present, 1);
    EXPECT_EQ(plan.config_update, 1);
    EXPECT_EQ(plan.activate, 0);
    EXPECT_EQ(apply_and_commit(plan), "ok");
    EXPECT_THAT(lines(updater), testing::Contains("reclaimed"));

    configure("recorder", ", \"changed\": 1");
    EXPECT_EQ(prepare(plan), "plugin_config_restart_required"); /* no config_update */
    configure("recorder");

    configure("low");
    ASSERT_EQ(prepare(plan), "ok");
    EXPECT_EQ(plan.enable_changed, 1);
    EXPECT_EQ(plan.activate, 1);
    EXPECT_EQ(apply_and_commit(plan), "ok");
    EXPECT_EQ(nv_runtime_plugin_loaded("low"), 1);
    EXPECT_THAT(lines(low), ElementsAre("global_init", "thread_init 0"));

    plugin_test::write_file(plugins + "/recorder/plugin.jsonc",
                            R"({"id": "recorder", "enabled": true, "order": 7, "config": {}})");
    EXPECT_EQ(prepare(plan), "plugin_config_restart_required");
    configure("recorder");
    std::filesystem::remove(plugins + "/recorder/plugin.so");
    plugin_test::install(NV_DISPATCH_RECORDER, plugins + "/recorder/plugin.so");
    plugin_test::write_manifest(plugins + "/recorder");
    EXPECT_EQ(prepare(plan), "plugin_set_restart_required");
}

} /* namespace */

namespace {

TEST_F(Switches, AnImageThatWouldOverflowIsNotPublished) {
    bundle("flood", NV_DISPATCH_FLOOD, "", false);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start(), 0);
    std::string error;
    EXPECT_EQ(set("flood", 1, &error), -1);
    EXPECT_EQ(kind, NV_PLUGIN_SWITCH_INTERNAL);
    EXPECT_EQ(error, "plugin_dispatch_capacity");
    EXPECT_STREQ(nv_plugin_find("flood")->last_error, "dispatch image capacity exceeded");
    EXPECT_EQ(nv_runtime_plugin_loaded("flood"), 0);
    EXPECT_EQ(nv_event_listener_count(NV_EVENT_TLS_SNI), 0u);
}

TEST_F(Switches, VerdictsWithoutAnEnforcerAreCountedAndWarnedAboutOnce) {
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start(), 0);
    nv_flow flow{};
    nv_flow *ref = &flow;
    const uint64_t before = nv_event_unenforced_verdicts_total();
    nv_flow_verdict allow{};
    allow.kind = NV_VERDICT_ALLOW;
    EXPECT_EQ(nv_flow_ref_set_verdict(&ref, &allow), 1);
    EXPECT_EQ(nv_event_unenforced_verdicts_total(), before);
    nv_flow_verdict block{};
    block.kind = NV_VERDICT_BLOCK;
    block.key = 7;
    EXPECT_EQ(nv_flow_ref_set_verdict(&ref, &block), 1);
    EXPECT_EQ(nv_flow_ref_set_verdict(&ref, &block), 1); /* the same verdict again publishes nothing */
    EXPECT_EQ(nv_event_unenforced_verdicts_total(), before + 1);
    EXPECT_EQ(flow.action, NV_FLOW_ACTION_BLOCK);
    EXPECT_EQ(nv_flow_ref_set_verdict(&ref, &allow), 0); /* a block stays */
    plugin_test::log_capture log;
    nv_event_report_unenforced_verdicts();
    nv_event_report_unenforced_verdicts();
    const std::string text = log.text();
    const std::string warning = "policy verdicts are not enforced on the libpcap path";
    EXPECT_NE(text.find(warning), std::string::npos);
    EXPECT_EQ(text.find(warning), text.rfind(warning));
}

TEST_F(Switches, TheL4ClassifierNeedsASlotOfItsOwn) {
    for (int i = 0; i < 127; i++) bundle("copy" + std::to_string(i), NV_DISPATCH_RECORDER);
    plugin_test::log_capture log;
    EXPECT_EQ(discover(), -1);
    EXPECT_TRUE(plugin_test::has_line(log.text(), "ERR", "No registry slot available for built-in L4 classifier"));
    EXPECT_EQ(nv_plugin_registry_count(), 0u);
}

} /* namespace */
