/*
 * Fuzz entry for the packet parsers. The first input byte picks the link type, the rest is the
 * frame, copied to a buffer of exactly its size so any read past it is caught. Beyond not
 * crashing, an accepted packet's payload and published buffers must lie inside the frame, and
 * a rejected one must carry no payload.
 */

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nv/nv_packet.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void check(const nv_parsed_packet &p, int result, const uint8_t *frame, size_t size) {
    if (result != 0) {
        require(p.payload == nullptr && p.payload_len == 0 && p.buffers.present == 0);
        return;
    }
    require(p.src_ip.version == 4 || p.src_ip.version == 6);
    require((p.payload == nullptr) == (p.payload_len == 0));
    if (p.payload != nullptr) require(p.payload >= frame && p.payload + p.payload_len <= frame + size);
    for (uint32_t kind = NV_PACKET_BUFFER_TCP_PAYLOAD; kind <= NV_PACKET_BUFFER_UDP_PAYLOAD; kind++) {
        if ((p.buffers.present & (1u << kind)) == 0) continue;
        const nv_packet_buffer_entry &e = p.buffers.entries[kind - 1];
        require(size_t{e.offset} + e.length <= p.payload_len);
    }
}

} /* namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const int kLinkTypes[] = {0, 1, 12, 101, 113, 276};
    const int link_type = kLinkTypes[data[0] % (sizeof kLinkTypes / sizeof kLinkTypes[0])];
    std::vector<uint8_t> frame(data + 1, data + size);
    const uint8_t *bytes = frame.empty() ? data + 1 : frame.data(); /* never dereferenced when empty */

    nv_parsed_packet packet;
    int result = nv_parse_packet_linktype(bytes, static_cast<uint32_t>(frame.size()), link_type, &packet);
    check(packet, result, bytes, frame.size());
    require(packet.pkt_len == (frame.size() > NV_PACKET_LEN_MAX ? NV_PACKET_LEN_MAX : frame.size()));

    result = nv_parse_packet(bytes, static_cast<uint32_t>(frame.size()), &packet);
    check(packet, result, bytes, frame.size());
    return 0;
}
