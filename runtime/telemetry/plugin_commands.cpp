/*
 * The plug-in commands: the registry's plug-ins with their state and hooks, switching one on
 * or off at run time, reloading plug-in configurations and per-plug-in hook counters.
 */
#include <cstring>
#include <string>

#include "command_reply.h"
#include "nv/nv_engine_control.h"
#include "nv/nv_event.h"
#include "nv/nv_plugin.h"
#include "nv/nv_plugin_host.h"
#include "nv/nv_running_config.h"
#include "plugin_summary.h"
#include "registry_state.h"

namespace {

constexpr size_t kPluginIdMax = 31;

int write_ok_response(cJSON *data, char *reply, size_t capacity) {
    return reply_ok_or_too_large(data, reply, capacity, kTooLargeResponse);
}

cJSON *relation_item(const char *stage, const char *id) {
    cJSON *item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "main_stage", stage);
    cJSON_AddStringToObject(item, "name", id);
    return item;
}

bool requires_plugin(const nv_plugin_entry *entry, const char *id) {
    for (const char *const *r = nv_plugin_entry_requires(entry); r != nullptr && *r != nullptr; r++) {
        char dependency[NV_RUNNING_CONFIG_ID_BYTES];
        if (nv_plugin_runtime_parse_dependency(*r, dependency) == 0 && std::strcmp(dependency, id) == 0) return true;
    }
    return false;
}

/* {"declared":[...],"dependents":[...]}: what entry requires, and the active plug-ins that
 * require it. Null when a requirement is not a plug-in reference. */
cJSON *dependencies_json(const nv_plugin_entry *entry) {
    cJSON *object = cJSON_CreateObject();
    cJSON *declared = cJSON_AddArrayToObject(object, "declared");
    for (const char *const *r = nv_plugin_entry_requires(entry); r != nullptr && *r != nullptr; r++) {
        char id[NV_RUNNING_CONFIG_ID_BYTES];
        if (nv_plugin_runtime_parse_dependency(*r, id) != 0) {
            cJSON_Delete(object);
            return nullptr;
        }
        const nv_plugin_entry *found = nv_plugin_find(id);
        cJSON_AddItemToArray(declared, relation_item(found != nullptr ? nv_plugin_entry_main_stage(found) : "plugin", id));
    }
    cJSON *dependents = cJSON_AddArrayToObject(object, "dependents");
    for (uint32_t slot = 0; slot < nv_plugin_registry_count(); slot++) {
        const nv_plugin_entry *other = nv_plugin_get_registry(slot);
        if (other == nullptr || other->descriptor == nullptr || other == entry) continue;
        const bool active = other->enabled && other->runtime_enabled && other->configured && other->bundle_present;
        if (active && requires_plugin(other, entry->id))
            cJSON_AddItemToArray(dependents, relation_item(nv_plugin_entry_main_stage(other), other->id));
    }
    return object;
}

cJSON *descriptor_json(const nv_plugin *d) {
    cJSON *object = cJSON_CreateObject();
    cJSON_AddNumberToObject(object, "sdk_version", d->sdk_version);
    cJSON_AddNumberToObject(object, "abi_version", d->abi_version);
    cJSON_AddBoolToObject(object, "supports_flow_state", d->flow_alloc != nullptr || d->flow_free != nullptr);
    cJSON_AddBoolToObject(object, "supports_config_update", d->config_update != nullptr);
    cJSON_AddBoolToObject(object, "supports_telemetry", d->telemetry_init != nullptr);
    cJSON_AddBoolToObject(object, "supports_stats", d->get_stats != nullptr);
    cJSON *stages = cJSON_AddObjectToObject(object, "stages");
    if (d->classify.handle != nullptr) {
        cJSON *c = cJSON_AddObjectToObject(stages, "classify");
        cJSON_AddNumberToObject(c, "order", d->classify.order);
        cJSON_AddNumberToObject(c, "proto", d->classify.proto_filter);
        cJSON_AddNumberToObject(c, "port", d->classify.port_filter);
    }
    if (d->packet.handle != nullptr) {
        cJSON *p = cJSON_AddObjectToObject(stages, "packet");
        cJSON_AddNumberToObject(p, "order", d->packet.order);
        cJSON_AddNumberToObject(p, "proto_filter", d->packet.proto_filter);
        cJSON_AddNumberToObject(p, "match_filter", d->packet.match_filter);
        cJSON_AddNumberToObject(p, "port_filter", d->packet.port_filter);
        cJSON_AddNumberToObject(p, "src_port_filter", d->packet.src_port_filter);
        cJSON_AddNumberToObject(p, "dst_port_filter", d->packet.dst_port_filter);
    }
    if (d->non_ip.handle != nullptr) cJSON_AddNumberToObject(cJSON_AddObjectToObject(stages, "non_ip"), "order", d->non_ip.order);
    if (d->event.handle != nullptr) {
        cJSON *e = cJSON_AddObjectToObject(stages, "event");
        cJSON_AddNumberToObject(e, "order", d->event.order);
        cJSON *subscribes = cJSON_AddArrayToObject(e, "subscribes");
        for (const int32_t *id = d->event.subscribes; id != nullptr && *id != -1; id++)
            if (const char *name = plugin_subscription_name(*id))
                cJSON_AddItemToArray(subscribes, cJSON_CreateString(name));
    }
    cJSON_AddBoolToObject(stages, "flow_end", d->flow_end != nullptr);
    cJSON_AddBoolToObject(stages, "periodic", d->periodic != nullptr);
    cJSON_AddBoolToObject(stages, "telemetry", d->telemetry_init != nullptr);
    return object;
}

/* The summary with descriptor, dependencies, statistics and configuration; null when the
 * plug-in has no descriptor or its dependencies cannot be collected. */
cJSON *plugin_detail_json(nv_telemetry *registry, const nv_plugin_entry *entry) {
    if (entry->descriptor == nullptr) return nullptr;
    cJSON *dependencies = dependencies_json(entry);
    if (dependencies == nullptr) return nullptr;
    cJSON *detail = build_plugin_common_json(registry, entry);
    cJSON_AddItemToObject(detail, "descriptor", descriptor_json(entry->descriptor));
    cJSON_AddItemToObject(detail, "dependencies", dependencies);
    if (cJSON *stats = build_plugin_stats_json(entry)) cJSON_AddItemToObject(detail, "stats", stats);
    if (const nv_running_config_entry *config = nv_running_config_find(entry->id)) {
        cJSON *object = cJSON_AddObjectToObject(detail, "config");
        cJSON_AddNumberToObject(object, "order", config->order);
        const cJSON *effective =
            config->document != nullptr ? cJSON_GetObjectItemCaseSensitive(config->document, "config") : nullptr;
        cJSON_AddItemToObject(object, "effective",
                              cJSON_IsObject(effective) ? cJSON_Duplicate(effective, 1) : cJSON_CreateObject());
    }
    return detail;
}

/* Exactly one plug-in id of 1-31 bytes without blanks. */
bool exactly_one_id(const char *params, std::string &id) {
    if (!decode_text_param(params, id)) return false;
    return !id.empty() && id.size() <= kPluginIdMax && id.find_first_of(" \t") == std::string::npos;
}

cJSON *relations_json(const nv_plugin_relation *relations, uint32_t count) {
    cJSON *array = cJSON_CreateArray();
    for (uint32_t i = 0; i < count && i < NV_PLUGIN_RELATIONS_MAX; i++)
        cJSON_AddItemToArray(array, relation_item(relations[i].stage, relations[i].id));
    return array;
}

int toggle(nv_telemetry *registry, const char *params, char *reply, size_t capacity, int enable) {
    std::string id;
    if (!exactly_one_id(params, id))
        return reply_error(reply, capacity, "INVALID_PARAM", "exactly one plugin name is required");
    nv_plugin_entry *entry = nullptr;
    const plugin_lookup found = find_visible_plugin(id.c_str(), &entry);
    if (found != plugin_lookup::found) return reply_lookup_error(found, reply, capacity);
    const char *stage = nv_plugin_entry_main_stage(entry);
    if (stage == nullptr || stage[0] == '\0') return -1;

    static nv_plugin_relationships relations;
    int kind = 0;
    char message[128] = "";
    if (nv_plugin_runtime_set_enabled(id.c_str(), enable, &relations, &kind, message, sizeof message) != 0) {
        cJSON *root = cJSON_CreateObject();
        cJSON_AddStringToObject(root, "status", "error");
        cJSON *error = cJSON_AddObjectToObject(root, "error");
        const char *code = kind == NV_PLUGIN_SWITCH_DEPENDANTS   ? "PLUGIN_HAS_DEPENDENTS"
                           : kind == NV_PLUGIN_SWITCH_DEPENDENCY ? "PLUGIN_DEPENDENCY_UNAVAILABLE"
                                                                 : "PLUGIN_ACTION_FAILED";
        cJSON_AddStringToObject(error, "code", code);
        cJSON_AddStringToObject(error, "message", message[0] != '\0' ? message : "failed to update plugin runtime state");
        if (kind == NV_PLUGIN_SWITCH_DEPENDANTS)
            cJSON_AddItemToObject(cJSON_AddObjectToObject(error, "details"), "dependents",
                                  relations_json(relations.dependents, relations.dependents_count));
        else if (kind == NV_PLUGIN_SWITCH_DEPENDENCY)
            cJSON_AddItemToObject(cJSON_AddObjectToObject(error, "details"), "dependencies",
                                  relations_json(relations.requires_, relations.requires_count));
        const int length = reply_copy(root, reply, capacity);
        cJSON_Delete(root);
        if (length >= 0) return 0;
        return reply_error(reply, capacity, "RESPONSE_TOO_LARGE", kTooLargeResponse);
    }
    nv_plugin_entry *again = nullptr;
    if (find_visible_plugin(id.c_str(), &again) == plugin_lookup::found) entry = again;
    cJSON *data = build_plugin_common_json(registry, entry);
    cJSON_AddStringToObject(data, "action", enable ? "enable" : "disable");
    return write_ok_response(data, reply, capacity);
}

} /* namespace */

int nv_tel_cmd_show_plugins(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    std::string id;
    const optional_param param = decode_optional_param(params, kPluginIdMax, id);
    if (param == optional_param::invalid) return reply_error(reply, capacity, "INVALID_PARAM", kMalformedParam);
    cJSON *plugins = cJSON_CreateArray();
    if (param == optional_param::value) {
        nv_plugin_entry *entry = nullptr;
        const plugin_lookup found = find_visible_plugin(id.c_str(), &entry);
        if (found != plugin_lookup::found) {
            cJSON_Delete(plugins);
            return reply_lookup_error(found, reply, capacity);
        }
        cJSON *detail = plugin_detail_json(registry, entry);
        if (detail == nullptr) {
            cJSON_Delete(plugins);
            return -1;
        }
        cJSON_AddItemToArray(plugins, detail);
    } else {
        for (uint32_t slot = 0; slot < nv_plugin_registry_count(); slot++) {
            const nv_plugin_entry *entry = nv_plugin_get_registry(slot);
            if (nv_plugin_is_user_visible(entry)) cJSON_AddItemToArray(plugins, build_plugin_common_json(registry, entry));
        }
    }
    cJSON *data = cJSON_CreateObject();
    cJSON_AddItemToObject(data, "active", build_plugin_active_counts_json());
    cJSON_AddItemToObject(data, "plugins", plugins);
    return write_ok_response(data, reply, capacity);
}

int nv_tel_cmd_show_plugin_hooks(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)params;
    cJSON *data = cJSON_CreateObject();
    cJSON *events = cJSON_AddArrayToObject(data, "events");
    for (uint32_t event = 0; event < NV_EVENT_COUNT; event++) {
        const uint32_t count = nv_event_listener_count(event);
        if (count == 0) continue;
        cJSON *item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "event", nv_event_name(event));
        cJSON_AddNumberToObject(item, "listener_count", count);
        cJSON *listeners = cJSON_AddArrayToObject(item, "listeners");
        for (uint32_t i = 0; i < count; i++) {
            const char *owner = nv_event_listener_owner(event, i);
            if (owner != nullptr && owner[0] != '\0') cJSON_AddItemToArray(listeners, cJSON_CreateString(owner));
        }
        cJSON_AddItemToArray(events, item);
    }
    cJSON *plugins = cJSON_AddArrayToObject(data, "plugins");
    for (uint32_t slot = 0; slot < nv_plugin_registry_count(); slot++) {
        const nv_plugin_entry *entry = nv_plugin_get_registry(slot);
        if (!nv_plugin_is_user_visible(entry)) continue;
        cJSON *item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "name", entry->id);
        const char *stage = nv_plugin_entry_main_stage(entry);
        if (stage != nullptr && stage[0] != '\0') cJSON_AddStringToObject(item, "main_stage", stage);
        cJSON_AddItemToObject(item, "hooks", build_plugin_hooks_json(registry, entry));
        cJSON_AddItemToArray(plugins, item);
    }
    return write_ok_response(data, reply, capacity);
}

int nv_tel_cmd_plugin_enable(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    return toggle(registry, params, reply, capacity, 1);
}

int nv_tel_cmd_plugin_disable(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    return toggle(registry, params, reply, capacity, 0);
}

int nv_tel_cmd_plugin_reload_config(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    std::string id;
    const optional_param param = decode_optional_param(params, kPluginIdMax, id);
    if (param == optional_param::invalid) return reply_error(reply, capacity, "INVALID_PARAM", kMalformedParam);
    int kind = 0;
    char message[NV_RELOAD_MESSAGE_BYTES] = "";
    const int result =
        param == optional_param::none
            ? nv_runtime_reload_running_config_with_error_kind(registry, &kind, message, sizeof message)
            : nv_runtime_reload_named_plugin_config_with_error_kind(id.c_str(), registry, &kind, message, sizeof message);
    if (result != 0)
        return reply_error(reply, capacity, kind == NV_RELOAD_ERROR_BUILD ? "CONFIG_RELOAD_FAILED" : "PLUGIN_RELOAD_FAILED",
                           message);
    if (param == optional_param::none) {
        cJSON *data = cJSON_CreateObject();
        cJSON_AddStringToObject(data, "action", "reload-config");
        cJSON_AddStringToObject(data, "scope", "all");
        cJSON_AddItemToObject(data, "active", build_plugin_active_counts_json());
        return write_ok_response(data, reply, capacity);
    }
    nv_plugin_entry *entry = nullptr;
    const plugin_lookup found = find_visible_plugin(id.c_str(), &entry);
    if (found != plugin_lookup::found) return reply_lookup_error(found, reply, capacity);
    cJSON *data = build_plugin_common_json(registry, entry);
    cJSON_AddStringToObject(data, "action", "reload-config");
    return write_ok_response(data, reply, capacity);
}

int nv_tel_cmd_show_plugin_stats(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    std::string id;
    const optional_param param = decode_optional_param(params, kPluginIdMax, id);
    if (param == optional_param::invalid) return reply_error(reply, capacity, "INVALID_PARAM", kMalformedParam);
    cJSON *data = cJSON_CreateArray();
    if (param == optional_param::value) {
        nv_plugin_entry *entry = nullptr;
        const plugin_lookup found = find_visible_plugin(id.c_str(), &entry);
        if (found != plugin_lookup::found) {
            cJSON_Delete(data);
            return reply_lookup_error(found, reply, capacity);
        }
        cJSON *stats = build_plugin_stats_json(entry);
        if (stats == nullptr) {
            cJSON_Delete(data);
            return -1;
        }
        cJSON_AddItemToArray(data, stats);
    } else {
        for (uint32_t slot = 0; slot < nv_plugin_registry_count(); slot++) {
            const nv_plugin_entry *entry = nv_plugin_get_registry(slot);
            if (!nv_plugin_is_user_visible(entry)) continue;
            if (cJSON *stats = build_plugin_stats_json(entry)) cJSON_AddItemToArray(data, stats);
        }
    }
    return write_ok_response(data, reply, capacity);
}
