/*
 * Flow-state references: how a plug-in in explicit-atomic flow-state mode reaches its
 * per-flow state. The runtime opens a scope on the calling thread for exactly one hook call
 * and hands the hook a reference; the plug-in loads, installs and takes out its state only
 * through the three calls below, which check the reference against that scope. Breaking the
 * rules is detected when the runtime closes the scope.
 */
#ifndef NV_FLOW_STATE_REF_H
#define NV_FLOW_STATE_REF_H

#include <stdbool.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

/* Kinds: the packet hook, the flow-end hook, and the call that releases the state. */
#define NV_FLOW_STATE_REF_PACKET 1u
#define NV_FLOW_STATE_REF_FLOW_END 2u
#define NV_FLOW_STATE_REF_FLOW_FREE 3u
#define NV_FLOW_STATE_REF_NO_WORKER 0xFFFFu

typedef struct nv_flow_state_ref {
    uint64_t token; /* the flow's table index + 1 */
    uint32_t flow_index;
    uint16_t kind;
    uint16_t worker; /* a worker id, or NV_FLOW_STATE_REF_NO_WORKER */
} nv_flow_state_ref;

/* The state (acquire) for a PACKET or FLOW_END reference of the open scope, else null. */
NV_API void *nv_plugin_flow_state_load_acquire(const nv_flow_state_ref *ref);
/* Installs state into the empty slot (PACKET references only): true when it did; previous
 * receives what was found (null on success). */
NV_API bool nv_plugin_flow_state_compare_exchange_from_null(const nv_flow_state_ref *ref, void *state,
                                                            void **previous);
/* Takes the state out of the slot, once, for the FLOW_FREE reference of the open scope. */
NV_API void *nv_plugin_flow_state_exchange_to_null(const nv_flow_state_ref *ref);

/* The runtime's side: 1 when the scope opened (fills out), else 0; at most one per thread. */
NV_API int nv_runtime_flow_state_ref_begin(void **slot, uint32_t flow_index, uint16_t kind, uint16_t worker,
                                           nv_flow_state_ref *out);
/* Closes the scope: 1 when the plug-in kept its rules, 0 otherwise (also with none open). */
NV_API int nv_runtime_flow_state_ref_end(const nv_flow_state_ref *ref);

NV_EXTERN_C_END

#endif
