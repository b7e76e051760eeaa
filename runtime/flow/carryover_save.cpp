/*
 * Saving is armed only by the engine's commit once packets were received; this runtime has
 * no carry-over store to arm it, so a save writes nothing.
 */
#include "nv/nv_carryover.h"

int nv_carryover_save(nv_flow_table *table) {
    (void)table;
    return 0;
}
