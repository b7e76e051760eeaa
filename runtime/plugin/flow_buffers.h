#pragma once

/* Layout of a flow's buffer area (the match_buffers area): a presence mask, the bytes used,
 * the capacity, one entry per buffer id up to 16, then the data, which is only appended. */

#include <cstddef>
#include <cstdint>

#include "nv/nv_flow.h"

constexpr uint32_t kFlowBufferIds = 17;
constexpr uint32_t kFlowBufferMinCapacity = 256;

struct flow_buffer_entry {
    uint32_t offset;
    uint16_t length;
    uint8_t truncated;
    uint8_t reserved;
};

struct flow_buffer_area {
    uint32_t present;
    uint16_t used;
    uint16_t capacity;
    flow_buffer_entry entries[kFlowBufferIds];
    uint8_t data[];
};

static_assert(sizeof(flow_buffer_area) == NV_FLOW_MATCH_BUFFER_HEADER_BYTES);
static_assert(offsetof(flow_buffer_area, capacity) == 6);

/* The flow's area when it is usable (capacity above 255), else null. */
flow_buffer_area *flow_buffer_area_of(nv_flow *flow);
/* Files the flow's new host name as buffer 12, dropping the old one first. */
void flow_buffers_replace_hostname(nv_flow *flow, const char *name, uint32_t length);
