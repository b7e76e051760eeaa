/*
 * The neighbours of the plug-in host (see runtime_neighbours.h) as this runtime has them:
 * the live table needs no binding, and statistics blocks, network rules and per-field publish
 * counts are not kept.
 */
#include "runtime_neighbours.h"

#include "nv/nv_field_catalog.h"

int nv_live_bind(nv_flow_table *table) {
    (void)table;
    return 0;
}

void nv_live_unbind(void) {}

int nv_plugin_stats_register(nv_plugin_entry *entry) {
    (void)entry;
    return 0;
}

void nv_net_rules_owner_set_enabled_internal(const char *owner, int enabled) {
    (void)owner;
    (void)enabled;
}

void nv_plugin_stats_record_classify_result(nv_plugin_entry *entry, uint32_t lcore, int result) {
    (void)entry;
    (void)lcore;
    (void)result;
}

void nv_plugin_stats_record_packet_result(nv_plugin_entry *entry, uint32_t lcore, int result) {
    (void)entry;
    (void)lcore;
    (void)result;
}

nv_packet_io *nv_packet_view_io(nv_parsed_packet *packet) {
    (void)packet;
    return nullptr;
}

void nv_runtime_field_publish_count_record(uint32_t field_id) { (void)field_id; }
