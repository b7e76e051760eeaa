/*
 * The subscriber (device) directory as the packet path, the flow log and shutdown reach it:
 * binding a flow to its device once, references on a flow's binding and a copy of its
 * subscriber, releasing the binding when the flow is freed, and stopping the directory's
 * maintenance.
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

/* A subscriber's identity as bindings hand it out. */
typedef struct nv_subscriber_record {
    uint32_t address; /* network byte order */
    uint8_t mac[6];
    uint8_t source;
    char name[64];
    char device[64];
    uint64_t first_seen;
    uint64_t last_seen;
    uint64_t generation;
    uint32_t active_flows;
    uint8_t name_is_user_set;
} nv_subscriber_record;

/* The flow's binding field (0 for no flow). */
NV_API uint64_t nv_subscriber_flow_binding(const struct nv_flow *flow);
/* True when a reference on the binding was taken. */
NV_API bool nv_subscriber_binding_retain(uint64_t binding);
/* Drops one reference; invalid handles are ignored. */
NV_API void nv_subscriber_binding_release(uint64_t binding);
/* The binding's MAC, or six zero bytes for an invalid handle. */
NV_API const uint8_t *nv_subscriber_binding_mac(uint64_t binding);
/* True when the binding's subscriber was copied into out. */
NV_API bool nv_subscriber_binding_snapshot(uint64_t binding, nv_subscriber_record *out);

NV_EXTERN_C_END

#endif
