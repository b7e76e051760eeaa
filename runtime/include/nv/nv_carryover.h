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

/* Loads the flows the previous run carried over (when flow_table.restart_carryover is on) and
 * claims the carry-over file. */
NV_API void nv_carryover_load(void);
/* 1 when the loaded carry-over is committed (its claim removed) or was before; 0 when carry-over
 * is off or the claim cannot be removed yet (call again later). */
NV_API int nv_carryover_commit(void);

NV_EXTERN_C_END

#endif
