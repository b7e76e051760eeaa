#include <cstdint>
#include <cstring>

#include "nv/nv_errno.h"
#include "nv/nv_flow_fields.h"
#include "nv/nv_packet.h"
#include "nv/rte_mbuf.h"

namespace {

/* The bytes a published region must lie in: the frame buffer when the packet came in a
 * single-segment one, else the transport payload. */
bool packet_region(const nv_parsed_packet *packet, const uint8_t **start, size_t *length) {
    const rte_mbuf *frame = packet->mbuf;
    if (frame != nullptr && frame->nb_segs == 1 && frame->buf_addr != nullptr) {
        *start = static_cast<const uint8_t *>(frame->buf_addr) + frame->data_off;
        *length = frame->data_len;
        return true;
    }
    if (packet->payload != nullptr) {
        *start = packet->payload;
        *length = packet->payload_len;
        return true;
    }
    return false;
}

} /* namespace */

int nv_packet_publish_packet_buffer(nv_parsed_packet *packet, uint32_t kind, const void *address, uint16_t length) {
    if (packet == nullptr || kind < 1 || kind > NV_PACKET_BUFFER_KINDS) return -NV_EINVAL;
    nv_packet_buffer_entry *entry = &packet->buffers.entries[kind - 1];
    std::memset(entry, 0, sizeof *entry);
    entry->length = length;
    if (kind != NV_PACKET_BUFFER_L4_LENGTH) {
        const uint8_t *start = nullptr;
        size_t limit = 0;
        if (!packet_region(packet, &start, &limit)) return -NV_EINVAL;
        /* Compared as integers: the address may come from anywhere a plug-in got it. */
        auto at = reinterpret_cast<uintptr_t>(address), base = reinterpret_cast<uintptr_t>(start);
        if (address == nullptr || at < base) return -NV_ERANGE;
        uintptr_t end = at + length;
        if (end < at || end > base + limit) return -NV_ERANGE;
        entry->offset = static_cast<uint16_t>(at - base);
    }
    packet->buffers.present |= 1u << kind;
    return 0;
}

void nv_packet_clear_packet_buffers(nv_parsed_packet *packet) {
    if (packet != nullptr) std::memset(&packet->buffers, 0, sizeof packet->buffers);
}

const uint8_t *nv_packet_get_packet_buffer(nv_parsed_packet *packet, uint32_t kind, uint16_t *length, uint8_t *flag) {
    if (length != nullptr) *length = 0;
    if (flag != nullptr) *flag = 0;
    if (packet == nullptr || kind < 1 || kind > NV_PACKET_BUFFER_KINDS || (packet->buffers.present & (1u << kind)) == 0)
        return nullptr;
    const nv_packet_buffer_entry &entry = packet->buffers.entries[kind - 1];
    if (length != nullptr) *length = entry.length;
    if (flag != nullptr) *flag = entry.flag;
    const uint8_t *start = nullptr;
    size_t limit = 0;
    if (kind == NV_PACKET_BUFFER_L4_LENGTH || !packet_region(packet, &start, &limit)) return nullptr;
    if (size_t{entry.offset} + entry.length > limit) return nullptr;
    return start + entry.offset;
}
