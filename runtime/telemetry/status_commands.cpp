/*
 * Status, incident and subscriber commands. Their sources (statistics snapshot, incident
 * recorder, subscriber directory) are not part of this runtime yet, so each handler fails
 * and the registry answers "HANDLER_ERROR".
 */
#include <atomic>

#include "nv/nv_telemetry.h"

namespace {

std::atomic<nv_incident_recorder *> g_incident_recorder{nullptr};

} /* namespace */

void nv_tel_cmd_set_incident_recorder(nv_incident_recorder *recorder) { g_incident_recorder.store(recorder); }

int nv_tel_cmd_show_statistics(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_show_dhcp_plugin_stats(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_show_dns_plugin_stats(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_show_uptime(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_show_health(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_show_per_lcore_stats(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_show_flow_table(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_show_flowlog_stats(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_show_ports(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_show_incidents(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_show_incident_latest(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_show_log(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_trigger_incident(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_reopen_flowlog(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_show_subscribers(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_show_subscriber(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_set_subscriber_name(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_clear_subscriber_name(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}
