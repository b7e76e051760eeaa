#pragma once

/*
 * What the plug-in host asks of runtime parts that keep no state for it yet: the live
 * table's binding and network-rule owners. runtime_neighbours.cpp
 * answers for each with what this runtime has.
 */

#include <cstdint>

struct nv_flow;
struct nv_flow_table;
struct nv_plugin_entry;

/* 0 when the live table follows table; unbinding forgets it. */
int nv_live_bind(nv_flow_table *table);
void nv_live_unbind(void);
/* Switches the network rules a plug-in owns on or off. */
void nv_net_rules_owner_set_enabled_internal(const char *owner, int enabled);
