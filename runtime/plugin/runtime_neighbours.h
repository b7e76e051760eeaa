#pragma once

/*
 * What the plug-in host asks of runtime parts that keep no state for it yet: the live
 * table's binding, network-rule owners and a packet's io. runtime_neighbours.cpp
 * answers for each with what this runtime has.
 */

#include <cstdint>

struct nv_flow;
struct nv_flow_table;
struct nv_plugin_entry;

/* Switches the network rules a plug-in owns on or off. */
void nv_net_rules_owner_set_enabled_internal(const char *owner, int enabled);
/* The packet's io for packet hooks; null while packets cannot be rewritten or sent. */
struct nv_packet_io;
struct nv_parsed_packet;
struct nv_packet_io *nv_packet_view_io(struct nv_parsed_packet *packet);
