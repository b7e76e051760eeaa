#include "nv/nv_flow.h"
#include "nv/nv_flow_ref.h"

void nv_flow_confirm_client_direction(nv_flow *flow, int client_is_dst) {
    if (flow == nullptr) return;
    uint8_t flags = flow->direction_flags & static_cast<uint8_t>(~NV_FLOW_DIR_CLIENT_IS_DST);
    if (client_is_dst != 0) flags |= NV_FLOW_DIR_CLIENT_IS_DST;
    flow->direction_flags = flags | NV_FLOW_DIR_CONFIRMED;
}
