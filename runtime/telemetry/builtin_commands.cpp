/* The engine's own commands, reserved in this order when a registry is created. */
#include "registry_state.h"

namespace {

struct builtin_command {
    const char *name;
    const char *description;
    nv_telemetry_command_fn handler;
};

constexpr builtin_command kBuiltinCommands[] = {
    {"show version", "Display engine version information", nv_tel_cmd_show_version},
    {"show commands", "List available commands", nv_tel_cmd_show_commands},
    {"show config", "Display loaded configuration", nv_tel_cmd_show_config},
    {"show running-config", "Alias for 'show config' (loaded configuration)", nv_tel_cmd_show_running_config},
    {"show plugins", "Display discovered plugin registry state", nv_tel_cmd_show_plugins},
    {"show plugin-hooks", "Display active plugin event listeners and command hooks", nv_tel_cmd_show_plugin_hooks},
    {"plugin enable", "Enable a runtime plugin", nv_tel_cmd_plugin_enable},
    {"plugin disable", "Disable a runtime plugin", nv_tel_cmd_plugin_disable},
    {"plugin reload-config", "Reload runtime plugin bundle configuration and overrides",
     nv_tel_cmd_plugin_reload_config},
    {"show statistics", "Display packet and flow statistics", nv_tel_cmd_show_statistics},
    {"show dhcp-plugin-stats", "Display DHCP plugin performance and ARP bring-up metrics",
     nv_tel_cmd_show_dhcp_plugin_stats},
    {"show dns-plugin-stats", "Display DNS plugin performance and upstream latency metrics",
     nv_tel_cmd_show_dns_plugin_stats},
    {"show uptime", "Display engine uptime", nv_tel_cmd_show_uptime},
    {"show health", "Display system health summary and anomaly scores", nv_tel_cmd_show_health},
    {"show per-lcore-stats", "Display per-lcore packet statistics", nv_tel_cmd_show_per_lcore_stats},
    {"show flow-table", "Display flow table utilization and operational stats", nv_tel_cmd_show_flow_table},
    {"show flowlog-stats", "Display flow logger ring buffer health", nv_tel_cmd_show_flowlog_stats},
    {"show ports", "Display per-port DPDK hardware statistics", nv_tel_cmd_show_ports},
    {"show incidents", "Display incident history", nv_tel_cmd_show_incidents},
    {"show incident-latest", "Display latest incident detail with samples", nv_tel_cmd_show_incident_latest},
    {"show log", "Display recent engine log entries (capture health)", nv_tel_cmd_show_log},
    {"trigger incident", "Manually trigger an incident capture", nv_tel_cmd_trigger_incident},
    {"reopen-flowlog", "Reopen flow log backend files after external rotation", nv_tel_cmd_reopen_flowlog},
    {"show plugin-stats", "Display per-plugin runtime statistics", nv_tel_cmd_show_plugin_stats},
    {"show subscribers", "Display subscriber table and DHCP lease summary", nv_tel_cmd_show_subscribers},
    {"show subscriber", "Display subscriber detail by IP", nv_tel_cmd_show_subscriber},
    {"set subscriber-name", "Set user-assigned subscriber name", nv_tel_cmd_set_subscriber_name},
    {"clear subscriber-name", "Clear user-assigned subscriber name", nv_tel_cmd_clear_subscriber_name},
};

static_assert(sizeof kBuiltinCommands / sizeof kBuiltinCommands[0] == NV_TELEMETRY_BUILTIN_COMMANDS);

} /* namespace */

int telemetry_reserve_builtin_commands(nv_telemetry *registry) {
    for (const builtin_command &command : kBuiltinCommands) {
        const int result =
            telemetry_reserve_command(registry, kEngineOwner, command.name, command.handler, command.description);
        if (result != 0) return result;
    }
    return 0;
}
