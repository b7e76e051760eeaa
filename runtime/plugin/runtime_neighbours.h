#pragma once

/*
 * What the plug-in host asks of runtime parts that keep no state for it yet: the live
 * table's binding and network-rule owners. runtime_neighbours.cpp
 * answers for each with what this runtime has.
 */

#include <cstdint>

#include "rules/net_rules_owner.h"

struct nv_flow;
struct nv_flow_table;
struct nv_plugin_entry;

/* 0 when the live table follows table; unbinding forgets it. */
int nv_live_bind(nv_flow_table *table);
void nv_live_unbind(void);
