/* What plug-ins and the packet path change on a flow record directly. */
#ifndef NV_FLOW_REF_H
#define NV_FLOW_REF_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct nv_flow;

/* Settles the flow's client side: client_is_dst (0 or 1) becomes the client-is-destination
 * mark and the side is marked confirmed. */
NV_API void nv_flow_confirm_client_direction(struct nv_flow *flow, int client_is_dst);

NV_EXTERN_C_END

#endif
