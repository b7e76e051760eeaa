/*
 * What the plug-in commands say about one plug-in: its summary with state, dependency status
 * and hooks, and the counts of active plug-ins by main stage. Everything is read through the
 * plug-in registry's accessors at the moment of the command.
 */
#include "plugin_summary.h"

#include <cstring>

#include "command_reply.h"
#include "nv/nv_event.h"
#include "nv/nv_plugin.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_plugin_stats.h"
#include "nv/nv_running_config.h"
#include "registry_state.h"

namespace {

void add_bool(cJSON *object, const char *name, bool value) { cJSON_AddBoolToObject(object, name, value ? 1 : 0); }

void add_text_if(cJSON *object, const char *name, const char *text) {
    if (text != nullptr && text[0] != '\0') cJSON_AddStringToObject(object, name, text);
}

cJSON *stage_names(const nv_plugin *d) {
    cJSON *stages = cJSON_CreateArray();
    const struct {
        const char *name;
        bool present;
    } rows[] = {
        {"classify", d->classify.handle != nullptr}, {"packet", d->packet.handle != nullptr},
        {"non_ip", d->non_ip.handle != nullptr},     {"event", d->event.handle != nullptr},
        {"flow_end", d->flow_end != nullptr},        {"periodic", d->periodic != nullptr},
        {"telemetry", d->telemetry_init != nullptr},
    };
    for (const auto &row : rows)
        if (row.present) cJSON_AddItemToArray(stages, cJSON_CreateString(row.name));
    return stages;
}

cJSON *blocked_by_item(const char *name, const char *stage, const char *reason) {
    cJSON *item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "name", name);
    if (stage != nullptr) cJSON_AddStringToObject(item, "main_stage", stage);
    cJSON_AddStringToObject(item, "reason", reason);
    return item;
}

cJSON *dependency_status(const nv_plugin_entry *entry) {
    cJSON *status = cJSON_CreateObject();
    const char *const *requires_ = nv_plugin_entry_requires(entry);
    if (requires_ == nullptr || requires_[0] == nullptr) {
        add_bool(status, "blocked", false);
        return status;
    }
    cJSON *blocked_by = cJSON_CreateArray();
    for (; *requires_ != nullptr; requires_++) {
        char id[NV_RUNNING_CONFIG_ID_BYTES];
        if (nv_plugin_runtime_parse_dependency(*requires_, id) != 0) {
            cJSON_AddItemToArray(blocked_by, blocked_by_item(*requires_, nullptr, "invalid dependency ref"));
            continue;
        }
        const nv_plugin_entry *found = nv_plugin_find(id);
        if (found == nullptr) {
            cJSON_AddItemToArray(blocked_by, blocked_by_item(id, "plugin", "missing"));
            continue;
        }
        const char *stage = nv_plugin_entry_main_stage(found);
        if (found->enabled && found->runtime_enabled) continue;
        const char *reason = nv_running_config_find(id) == nullptr ? "removed from running config"
                             : !found->bundle_present              ? "bundle missing"
                             : found->config_enabled               ? "not runtime-enabled"
                                                                   : "disabled";
        cJSON_AddItemToArray(blocked_by, blocked_by_item(id, stage, reason));
    }
    add_bool(status, "blocked", cJSON_GetArraySize(blocked_by) > 0);
    if (cJSON_GetArraySize(blocked_by) > 0)
        cJSON_AddItemToObject(status, "blocked_by", blocked_by);
    else
        cJSON_Delete(blocked_by);
    return status;
}

const char *effective_config_source(const nv_running_config_entry *config) {
    if (config == nullptr) return nullptr;
    if (config->override_path[0] != '\0') return config->override_path;
    if (config->bundle_config_path[0] != '\0') return config->bundle_config_path;
    return config->config_source_path[0] != '\0' ? config->config_source_path : nullptr;
}

} /* namespace */

const char *plugin_subscription_name(int32_t id) {
    static const char *const names[] = {"flow_new",   "flow_classified", "flow_end",      "tls_sni",
                                        "tls_certificate", "http_request", "http_response", "dns_query",
                                        "dns_response", "quic_sni",      "ssh_banner",    "subscriber_ready",
                                        "flow_verdict"};
    return id >= 0 && id < static_cast<int32_t>(sizeof names / sizeof names[0]) ? names[id] : nullptr;
}

cJSON *build_plugin_hooks_json(nv_telemetry *registry, const nv_plugin_entry *entry) {
    cJSON *hooks = cJSON_CreateObject();
    cJSON *subscriptions = cJSON_AddArrayToObject(hooks, "event_subscriptions");
    for (const int32_t *id = nv_plugin_entry_subscribes(entry); id != nullptr && *id != -1; id++)
        if (const char *name = plugin_subscription_name(*id)) cJSON_AddItemToArray(subscriptions, cJSON_CreateString(name));
    if (entry->id[0] != '\0') {
        cJSON *listeners = cJSON_AddArrayToObject(hooks, "active_listeners");
        for (uint32_t event = 0; event < NV_EVENT_COUNT; event++) {
            uint32_t count = 0;
            const uint32_t total = nv_event_listener_count(event);
            for (uint32_t i = 0; i < total; i++) {
                const char *owner = nv_event_listener_owner(event, i);
                if (owner != nullptr && std::strcmp(owner, entry->id) == 0) count++;
            }
            if (count == 0) continue;
            cJSON *item = cJSON_CreateObject();
            cJSON_AddStringToObject(item, "event", nv_event_name(event));
            cJSON_AddNumberToObject(item, "count", count);
            cJSON_AddItemToArray(listeners, item);
        }
    }
    cJSON *commands = cJSON_AddArrayToObject(hooks, "telemetry_commands");
    const telemetry_command_view &view = registry->view;
    for (uint32_t i = 0; view.held != 0 && i < view.count; i++) {
        if (std::strcmp(view.records[i].owner, entry->id) != 0) continue;
        cJSON *item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "name", view.records[i].name);
        cJSON_AddStringToObject(item, "description", view.records[i].description);
        cJSON_AddItemToArray(commands, item);
    }
    return hooks;
}

cJSON *build_plugin_common_json(nv_telemetry *registry, const nv_plugin_entry *entry) {
    cJSON *object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "name", entry->id);
    add_text_if(object, "main_stage", nv_plugin_entry_main_stage(entry));
    const nv_plugin *d = entry->descriptor;
    if (d != nullptr)
        cJSON_AddItemToObject(object, "stages", stage_names(d));
    else
        cJSON_AddArrayToObject(object, "stages");
    add_bool(object, "enabled", entry->enabled);
    add_bool(object, "config_enabled", entry->config_enabled);
    add_bool(object, "runtime_enabled", entry->runtime_enabled);
    add_bool(object, "initialized", entry->initialized);
    add_bool(object, "supports_config_update", d != nullptr && d->config_update != nullptr);
    add_text_if(object, "version", d != nullptr ? d->version : nullptr);
    add_text_if(object, "so_path", entry->so_path);

    const nv_running_config_entry *config = nv_running_config_find(entry->id);
    cJSON *status = cJSON_AddObjectToObject(object, "status");
    const bool loaded = d != nullptr;
    add_bool(status, "configured", entry->configured);
    add_bool(status, "bundle_present", entry->bundle_present);
    add_bool(status, "loaded", loaded);
    add_bool(status, "initialized", entry->initialized);
    add_bool(status, "config_enabled", entry->config_enabled);
    add_bool(status, "runtime_enabled", entry->runtime_enabled);
    add_bool(status, "effective_enabled", entry->enabled);
    add_bool(status, "active_runtime",
             loaded && entry->configured && entry->bundle_present && entry->enabled && entry->runtime_enabled);
    add_text_if(status, "effective_config_source", effective_config_source(config));
    add_text_if(status, "last_error", entry->last_error);
    cJSON_AddItemToObject(status, "dependency_status", dependency_status(entry));

    cJSON_AddItemToObject(object, "hooks", build_plugin_hooks_json(registry, entry));
    if (config != nullptr) {
        add_text_if(object, "bundle_config_path", config->bundle_config_path);
        add_text_if(object, "plugin_path", config->plugin_path);
        add_text_if(object, "override_path", config->override_path);
    }
    return object;
}

cJSON *build_plugin_active_counts_json() {
    cJSON *counts = cJSON_CreateObject();
    cJSON_AddNumberToObject(counts, "classify", 0);
    cJSON_AddNumberToObject(counts, "packet", 0);
    cJSON_AddNumberToObject(counts, "event", 0);
    uint32_t total = 0;
    for (uint32_t slot = 0; slot < nv_plugin_registry_count(); slot++) {
        const nv_plugin_entry *entry = nv_plugin_get_registry(slot);
        if (!nv_plugin_is_user_visible(entry) || !entry->enabled) continue;
        total++;
        const char *stage = nv_plugin_entry_main_stage(entry);
        if (stage == nullptr || stage[0] == '\0') continue;
        cJSON *member = cJSON_GetObjectItemCaseSensitive(counts, stage);
        if (member != nullptr)
            cJSON_SetNumberValue(member, member->valuedouble + 1);
        else
            cJSON_AddNumberToObject(counts, stage, 1);
    }
    cJSON_AddNumberToObject(counts, "total", total);
    return counts;
}

cJSON *build_plugin_stats_json(const nv_plugin_entry *entry) {
    nv_plugin_stats_summary summary{};
    if (nv_plugin_stats_collect_summary(entry, &summary) != 0) return nullptr;
    cJSON *object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "name", summary.plugin_id);
    cJSON_AddStringToObject(object, "main_stage", summary.main_stage);
    cJSON_AddItemToObject(object, "stages",
                          entry->descriptor != nullptr ? stage_names(entry->descriptor) : cJSON_CreateArray());
    const char *schema = summary.schema == 1 ? "classify_results" : summary.schema == 2 ? "packet_results" : "none";
    cJSON_AddStringToObject(object, "schema", schema);
    cJSON_AddNumberToObject(object, "packets_processed", static_cast<double>(summary.packets_processed));
    if (summary.schema == 2) {
        cJSON_AddNumberToObject(object, "packet_pass", static_cast<double>(summary.packet_pass));
        cJSON_AddNumberToObject(object, "packet_drop", static_cast<double>(summary.packet_drop));
        cJSON_AddNumberToObject(object, "packet_consumed", static_cast<double>(summary.packet_consumed));
    } else if (summary.schema == 1) {
        cJSON_AddNumberToObject(object, "classify_match", static_cast<double>(summary.classify_match));
        cJSON_AddNumberToObject(object, "classify_claim", static_cast<double>(summary.classify_claim));
        cJSON_AddNumberToObject(object, "classify_error", static_cast<double>(summary.classify_error));
        cJSON_AddNumberToObject(object, "classify_miss", static_cast<double>(summary.classify_miss));
        cJSON_AddNumberToObject(object, "flows_classified", static_cast<double>(summary.flows_classified));
    }
    return object;
}

plugin_lookup find_visible_plugin(const char *id, nv_plugin_entry **entry) {
    *entry = nullptr;
    uint32_t matches = 0;
    for (uint32_t slot = 0; slot < nv_plugin_registry_count(); slot++) {
        nv_plugin_entry *candidate = nv_plugin_get_registry(slot);
        if (!nv_plugin_is_user_visible(candidate) || std::strcmp(candidate->id, id) != 0) continue;
        if (matches++ == 0) *entry = candidate;
    }
    if (matches > 1) return plugin_lookup::ambiguous;
    return matches == 1 && nv_plugin_is_user_visible(*entry) ? plugin_lookup::found : plugin_lookup::not_found;
}

int reply_lookup_error(plugin_lookup result, char *reply, size_t capacity) {
    return result == plugin_lookup::ambiguous
               ? reply_error(reply, capacity, "PLUGIN_AMBIGUOUS", "plugin name matches multiple entries")
               : reply_error(reply, capacity, "PLUGIN_NOT_FOUND", "plugin not found");
}
