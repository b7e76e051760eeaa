/*
 * The subscriber (device) directory as the packet path and shutdown reach it: binding a
 * flow to its device once, releasing the binding when the flow is freed, and stopping the
 * directory's maintenance.
 */
#ifndef NV_SUBSCRIBER_H
#define NV_SUBSCRIBER_H

#include <stdbool.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct nv_flow;
struct nv_subnet_snapshot;

/* True when this call settled the flow's binding; src_mac and snapshot may be null. */
NV_API bool nv_subscriber_enrich_flow_once_in_snapshot(struct nv_flow *flow, const uint8_t *src_mac,
                                                      const struct nv_subnet_snapshot *snapshot);
NV_API void nv_subscriber_flow_free(struct nv_flow *flow);
/* Stops and joins the maintenance thread; the count of pending reconciliation entries. */
NV_API uint32_t nv_subscriber_maintenance_stop(void);
NV_API void nv_subscriber_cleanup(void);

NV_EXTERN_C_END

#endif
