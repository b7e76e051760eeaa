/* Flow buffers: per-flow byte strings plug-ins leave for each other, found by id. Space is
 * only appended; a buffer published again takes new space. */
#include "plugin/flow_buffers.h"

#include <cstring>

#include "nv/nv_errno.h"
#include "nv/nv_flow_fields.h"

namespace {

/* Appends data as buffer id; false when it does not fit. */
bool append(flow_buffer_area *area, uint32_t id, const void *data, uint32_t length, uint8_t truncated) {
    if (uint32_t{area->used} + length > area->capacity) return false;
    if (length != 0) std::memcpy(area->data + area->used, data, length);
    area->entries[id] = {area->used, static_cast<uint16_t>(length), truncated, 0};
    area->used = static_cast<uint16_t>(area->used + length);
    area->present |= 1u << id;
    return true;
}

} /* namespace */

flow_buffer_area *flow_buffer_area_of(nv_flow *flow) {
    if (flow == nullptr || flow->match_buffers == nullptr) return nullptr;
    auto *area = static_cast<flow_buffer_area *>(flow->match_buffers);
    return area->capacity >= kFlowBufferMinCapacity ? area : nullptr;
}

void flow_buffers_replace_hostname(nv_flow *flow, const char *name, uint32_t length) {
    flow_buffer_area *area = flow_buffer_area_of(flow);
    if (area == nullptr) return;
    area->present &= ~(1u << NV_FLOW_BUFFER_HOSTNAME);
    area->entries[NV_FLOW_BUFFER_HOSTNAME] = {};
    if (length != 0 && length <= area->capacity / 2u) append(area, NV_FLOW_BUFFER_HOSTNAME, name, length, 0);
}

int nv_flow_publish_flow_buffer(nv_flow **ref, uint32_t id, const void *data, uint32_t length) {
    flow_buffer_area *area = ref != nullptr ? flow_buffer_area_of(*ref) : nullptr;
    if (id < NV_FLOW_BUFFER_FIRST || id > NV_FLOW_BUFFER_LAST || (data == nullptr && length != 0) || area == nullptr)
        return -NV_EINVAL;
    const uint32_t half = area->capacity / 2u;
    const uint8_t truncated = length > half ? 1 : 0;
    if (truncated != 0) length = half;
    if (!append(area, id, data, length, truncated)) return -NV_ENOSPC;
    return truncated != 0 ? -NV_E2BIG : 0;
}

const uint8_t *nv_flow_get_flow_buffer(nv_flow **ref, uint32_t id, uint16_t *length, uint8_t *truncated) {
    if (length != nullptr) *length = 0;
    if (truncated != nullptr) *truncated = 0;
    const flow_buffer_area *area = ref != nullptr ? flow_buffer_area_of(*ref) : nullptr;
    if (area == nullptr || id < NV_FLOW_BUFFER_FIRST || id > NV_FLOW_BUFFER_LAST || (area->present & (1u << id)) == 0)
        return nullptr;
    const flow_buffer_entry &entry = area->entries[id];
    if (uint64_t{entry.offset} + entry.length > area->capacity) return nullptr;
    if (length != nullptr) *length = entry.length;
    if (truncated != nullptr) *truncated = entry.truncated;
    return area->data + entry.offset;
}
