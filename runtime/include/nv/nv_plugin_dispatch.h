/*
 * Stage dispatch of the plug-in runtime as the packet path and the capture set-up call it:
 * classify and packet dispatch per packet, the periodic tick, the flow table binding with
 * its flow-end and flow-free callbacks, per-worker initialisation and the runtime's
 * shutdown steps.
 */
#ifndef NV_PLUGIN_DISPATCH_H
#define NV_PLUGIN_DISPATCH_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct nv_flow;
struct nv_flow_table;
struct nv_parsed_packet;
struct nv_subnet_snapshot;

/* What the worker loop hands each dispatch. reply is 1 when the packet comes from the
 * flow's server side; created is set when this packet's lookup created the flow (the
 * packet dispatch passes 0). */
typedef struct nv_dispatch_ctx {
    struct nv_parsed_packet *packet;
    struct nv_flow *flow;
    uint32_t reply;
    uint8_t created;
    uint8_t reserved[3];
} nv_dispatch_ctx;

/* 1 when this packet settled the flow's classification step, else 0. */
NV_API int nv_plugin_runtime_dispatch_classify(nv_dispatch_ctx *ctx);
/* 0, 1 (drop) or 2 (consumed); -1 for a missing context, packet or flow. */
NV_API int nv_plugin_runtime_dispatch_packet(nv_dispatch_ctx *ctx);
NV_API void nv_plugin_runtime_periodic(void);
/* The acquired image's local subnets; only inside a read section. */
NV_API const struct nv_subnet_snapshot *nv_plugin_runtime_direction_snapshot(void);

NV_API int nv_plugin_runtime_bind_flow_table(struct nv_flow_table *table);
NV_API int nv_plugin_runtime_unbind_flow_table(struct nv_flow_table *table);
/* Installed as the flow table's callbacks; the context is the table. */
NV_API void nv_plugin_runtime_flow_end_callback(struct nv_flow *flow, void *flow_table);
NV_API void nv_plugin_runtime_free_resources_callback(struct nv_flow *flow, void *flow_table);

NV_API int nv_plugin_runtime_thread_init(uint32_t worker);
NV_API void nv_plugin_runtime_thread_cleanup(uint32_t worker);
NV_API void nv_plugin_runtime_quiesce_process_state(void);
NV_API void nv_plugin_runtime_cleanup(void);

/* Rebuilds the dispatch image from the registry and publishes it once start-up has published
 * the first one; 0, or -1 when a list would overflow (nothing changes then). */
NV_API int nv_plugin_runtime_refresh_dispatch(void);

/*
 * Publishes the first dispatch image of an activated runtime and opens admission, as telemetry
 * start does, without running the plug-ins' telemetry_init. The images offer the commands of
 * registry (null: none). 0, or -1 when the runtime is fresh, only discovered, or an image is
 * out already.
 */
struct nv_telemetry;
NV_API int nv_plugin_runtime_bringup_first_image(struct nv_telemetry *registry);

/* The acquired image's routes of an event (0 and null outside a read section). */
NV_API uint32_t nv_plugin_runtime_current_event_route_count(uint32_t event_id);
NV_API const char *nv_plugin_runtime_current_event_route(uint32_t event_id, uint32_t index);

NV_EXTERN_C_END

#endif
