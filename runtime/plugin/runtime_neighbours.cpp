/*
 * The neighbours of the plug-in host (see runtime_neighbours.h) as this runtime has them:
 * the live table needs no binding, network rules are not kept and packets cannot be rewritten.
 */
#include "runtime_neighbours.h"

void nv_net_rules_owner_set_enabled_internal(const char *owner, int enabled) {
    (void)owner;
    (void)enabled;
}

nv_packet_io *nv_packet_view_io(nv_parsed_packet *packet) {
    (void)packet;
    return nullptr;
}
