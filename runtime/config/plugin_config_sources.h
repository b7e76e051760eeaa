#pragma once

/*
 * Plug-in configuration sources: every bundle's plugin.jsonc checked against its
 * config.schema.json, the operator overrides <id>.jsonc merged in, and the sorted entry list a
 * running configuration keeps. Every failure is one ERR line and the same text as a
 * configuration diagnostic; the first one ends the read.
 */

#include <cstdint>

#include <cjson/cJSON.h>

#include "nv/nv_running_config.h"

/* The full read for one running configuration: bundles of the plug-in root, then overrides of
 * the override root (both from the loaded engine configuration), sorted. label names the
 * engine document in messages. 0, or -1 with no entry kept. */
int load_plugin_configs(const cJSON *engine_json, const char *label, nv_running_config_entry *entries,
                        uint32_t *count_out);

/* Reads one bundle directory (plugin.jsonc, plugin.so, its schema) and appends its entry. */
int read_plugin_bundle(const char *bundle_dir, nv_running_config_entry *entries, uint32_t *count);

/* Checks one bundle document and appends its entry, which takes the document (also on
 * failure, when it is freed). */
int add_vendor_plugin_entry(nv_running_config_entry *entries, uint32_t *count, const char *bundle_dir,
                            const char *bundle_config_path, const char *plugin_path, const char *schema_path,
                            cJSON *document);

/* Merges one loaded override (still owned by the caller) into the entry and checks the result
 * against the entry's schema. */
int merge_local_override_into_entry(nv_running_config_entry *entry, const char *override_path, const cJSON *override);

/* The bundle's schema, or null after its message. */
cJSON *load_bundle_schema_file(const char *path);

/* The JSON-Schema subset: 0 when value satisfies schema; -1 after "Plugin bundle <path> ..."
 * unless probe is set, when nothing is reported. */
int validate_json_against_schema_internal(const cJSON *schema, const cJSON *value, const char *path, bool probe);

/* Merges source's members into target (both objects), objects recursively, everything else
 * replaced whole; at most 17 levels of objects. */
int deep_merge_object_r(cJSON *target, const cJSON *source, int depth);

/* A number that is a whole value in [0, 4294967295]. */
bool json_is_nonnegative_u32(const cJSON *value, uint32_t *out);

/* Entry order: order ascending, then id in byte order. */
bool compare_entries_by_order(const nv_running_config_entry &a, const nv_running_config_entry &b);
void sort_plugin_entries(nv_running_config_entry *entries, uint32_t count);

/* Frees every entry's document and clears the entries. */
void free_plugin_entries(nv_running_config_entry *entries, uint32_t count);

/* Reports one failure: ERR line and configuration diagnostic. */
void plugin_config_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
