#include "capture/flow_table_setup.h"

#include "nv/nv_dpi.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_plugin_runtime.h"

void apply_flow_table_settings(nv_flow_table *table, const nv_config *config) {
    const nv_idle_resume_settings idle_resume = {static_cast<uint8_t>(config->idle_resume_enabled ? 1 : 0),
                                                 config->idle_resume_window_sec};
    nv_flow_table_configure_idle_resume(table, &idle_resume);
    nv_dpi_set_flow_timeout_ns_for_tier(0, nv_flow_timeout_ns_from_config(0, config->idle_timeout_sec));
    nv_dpi_set_flow_timeout_ns_for_tier(1, nv_flow_timeout_ns_from_config(1, config->closed_timeout_sec));
    nv_dpi_set_flow_timeout_ns_for_tier(2, nv_flow_timeout_ns_from_config(2, config->long_lived_timeout_sec));
}

bool bind_flow_table_to_plugins(nv_flow_table *table) {
    if (nv_plugin_runtime_bind_flow_table(table) == 0 &&
        nv_flow_table_set_flow_end_callback(table, nv_plugin_runtime_flow_end_callback, table) == 0 &&
        nv_flow_table_set_flow_free_callback(table, nv_plugin_runtime_free_resources_callback, table) == 0)
        return true;
    nv_plugin_runtime_unbind_flow_table(table);
    return false;
}
