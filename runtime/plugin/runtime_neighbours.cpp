/*
 * The neighbours of the plug-in host (see runtime_neighbours.h) as this runtime has them:
 * the live table needs no binding, network rules are not kept and packets cannot be rewritten.
 */
#include "runtime_neighbours.h"

int nv_live_bind(nv_flow_table *table) {
    (void)table;
    return 0;
}

void nv_live_unbind(void) {}

nv_packet_io *nv_packet_view_io(nv_parsed_packet *packet) {
    (void)packet;
    return nullptr;
}
