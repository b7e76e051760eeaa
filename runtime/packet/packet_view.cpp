/* Readers of the parsed packet behind a packet hook's packet reference. */
#include "nv/nv_packet_view.h"

namespace {

const nv_parsed_packet *packet_of(nv_parsed_packet *const *view) { return view != nullptr ? *view : nullptr; }

} /* namespace */

const nv_ip_addr *nv_packet_view_src_ip(nv_parsed_packet *const *view) {
    const nv_parsed_packet *p = packet_of(view);
    return p != nullptr ? &p->src_ip : nullptr;
}

const nv_ip_addr *nv_packet_view_dst_ip(nv_parsed_packet *const *view) {
    const nv_parsed_packet *p = packet_of(view);
    return p != nullptr ? &p->dst_ip : nullptr;
}

uint8_t nv_packet_view_proto(nv_parsed_packet *const *view) {
    const nv_parsed_packet *p = packet_of(view);
    return p != nullptr ? p->proto : 0;
}

uint16_t nv_packet_view_src_port(nv_parsed_packet *const *view) {
    const nv_parsed_packet *p = packet_of(view);
    return p != nullptr ? p->src_port : 0;
}

uint16_t nv_packet_view_dst_port(nv_parsed_packet *const *view) {
    const nv_parsed_packet *p = packet_of(view);
    return p != nullptr ? p->dst_port : 0;
}

uint8_t nv_packet_view_tcp_flags(nv_parsed_packet *const *view) {
    const nv_parsed_packet *p = packet_of(view);
    return p != nullptr ? p->tcp_flags : 0;
}

uint32_t nv_packet_view_tcp_seq(nv_parsed_packet *const *view) {
    const nv_parsed_packet *p = packet_of(view);
    return p != nullptr ? p->tcp_seq : 0;
}

uint32_t nv_packet_view_tcp_ack(nv_parsed_packet *const *view) {
    const nv_parsed_packet *p = packet_of(view);
    return p != nullptr ? p->tcp_ack : 0;
}

const uint8_t *nv_packet_view_payload(nv_parsed_packet *const *view) {
    const nv_parsed_packet *p = packet_of(view);
    return p != nullptr ? p->payload : nullptr;
}

uint16_t nv_packet_view_payload_len(nv_parsed_packet *const *view) {
    const nv_parsed_packet *p = packet_of(view);
    return p != nullptr ? p->payload_len : 0;
}

uint16_t nv_packet_view_pkt_len(nv_parsed_packet *const *view) {
    const nv_parsed_packet *p = packet_of(view);
    return p != nullptr ? p->pkt_len : 0;
}

uint64_t nv_packet_view_timestamp_ns(nv_parsed_packet *const *view) {
    const nv_parsed_packet *p = packet_of(view);
    return p != nullptr ? p->timestamp_ns : 0;
}

uint8_t nv_packet_view_timestamp_is_unix(nv_parsed_packet *const *view) {
    const nv_parsed_packet *p = packet_of(view);
    return p != nullptr ? p->timestamp_is_unix : 0;
}

const nv_packet_buffers *nv_packet_view_buffers(nv_parsed_packet *const *view) {
    const nv_parsed_packet *p = packet_of(view);
    return p != nullptr ? &p->buffers : nullptr;
}

nv_packet_io nv_packet_view_io(nv_parsed_packet *const *view) {
    const nv_parsed_packet *p = packet_of(view);
    if (p == nullptr) return nv_packet_io{};
    return nv_packet_io{p->mbuf, p->ingress_port, p->egress_port, p->queue_id};
}

uint16_t nv_packet_io_ingress_port(const nv_packet_io *io) { return io != nullptr ? io->ingress_port : 0; }

uint16_t nv_packet_io_egress_port(const nv_packet_io *io) { return io != nullptr ? io->egress_port : 0; }

uint16_t nv_packet_io_queue_id(const nv_packet_io *io) { return io != nullptr ? io->queue_id : 0; }
