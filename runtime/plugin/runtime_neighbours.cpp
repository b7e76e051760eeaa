/*
 * The neighbours of the plug-in host (see runtime_neighbours.h) as this runtime has them:
 * the live table needs no binding and network rules are not kept.
 */
#include "runtime_neighbours.h"

int nv_live_bind(nv_flow_table *table) {
    (void)table;
    return 0;
}

void nv_live_unbind(void) {}
