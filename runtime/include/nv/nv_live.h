/* The live table: one watcher at a time samples the flow table and collects ended flows. */
#ifndef NV_LIVE_H
#define NV_LIVE_H

#include <stdint.h>

#include "nv_api.h"
#include "nv_flow.h"

NV_EXTERN_C_BEGIN

/* Creates the table's live table and sets its clock domain to live: 0, or -NV_ENOMEM. */
NV_API int nv_live_table_init(nv_flow_table *table);
/* Unbinds and frees the table's live table. */
NV_API void nv_live_table_cleanup(nv_flow_table *table);
/* Stores the creation sequence (the inserts count at creation) for the flow's entry. */
NV_API void nv_live_created(nv_flow_table *table, nv_flow *flow, uint64_t creation_seq);
/* A flow of the table was finalized. */
NV_API void nv_live_ended(nv_flow_table *table, nv_flow *flow, uint8_t end_reason, uint64_t end_ms);

NV_EXTERN_C_END

#endif
