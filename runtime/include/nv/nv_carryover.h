/*
 * Restart carry-over as shutdown reaches it: saving the flow table's carried-over flows
 * before the table is flushed.
 */
#ifndef NV_CARRYOVER_H
#define NV_CARRYOVER_H

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct nv_flow_table;

/* Flows saved, 0 when saving is not armed, -1 on failure. */
NV_API int nv_carryover_save(struct nv_flow_table *table);

NV_EXTERN_C_END

#endif
