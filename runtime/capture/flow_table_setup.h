#pragma once

#include "nv/nv_config.h"
#include "nv/nv_flow.h"

/* Idle resume and the three tier timeouts from the configuration; both roads' tables take them. */
void apply_flow_table_settings(nv_flow_table *table, const nv_config *config);
/* Binds the plug-in runtime to the table and installs its flow-end and flow-free callbacks;
 * false (runtime unbound again) when any step fails. */
bool bind_flow_table_to_plugins(nv_flow_table *table);
