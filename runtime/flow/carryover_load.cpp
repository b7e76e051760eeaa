/*
 * This runtime keeps no carry-over store, so a load finds no flows and claims nothing, and a
 * commit has no claim left to remove.
 */
#include "nv/nv_carryover.h"

void nv_carryover_load(void) {}

int nv_carryover_commit(void) { return 1; }
