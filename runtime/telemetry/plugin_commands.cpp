/* Configuration and plug-in commands. */
#include "nv/nv_telemetry.h"

int nv_tel_cmd_show_config(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_show_running_config(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_show_plugins(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_show_plugin_hooks(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_plugin_enable(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_plugin_disable(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_plugin_reload_config(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_show_plugin_stats(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}
