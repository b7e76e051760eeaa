#pragma once

/* The JSON objects the plug-in commands build for one plug-in, and the shared id lookup. */

#include <cjson/cJSON.h>

#include <cstddef>

#include "nv/nv_plugin_loader.h"
#include "nv/nv_telemetry.h"

/* Member names of one plug-in's statistics summary, or null when none can be collected. */
cJSON *build_plugin_stats_json(const nv_plugin_entry *entry);
cJSON *build_plugin_common_json(nv_telemetry *registry, const nv_plugin_entry *entry);
cJSON *build_plugin_hooks_json(nv_telemetry *registry, const nv_plugin_entry *entry);
cJSON *build_plugin_active_counts_json();
/* The event name an "event_subscriptions" list uses for id (0-12). */
const char *plugin_subscription_name(int32_t id);

enum class plugin_lookup { found, not_found, ambiguous };
/* The one user-visible entry of that id. */
plugin_lookup find_visible_plugin(const char *id, nv_plugin_entry **entry);
/* Writes the error reply of a failed lookup; 0, or -1 when it does not fit. */
int reply_lookup_error(plugin_lookup result, char *reply, size_t capacity);
