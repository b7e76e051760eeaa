/*
 * What packet hooks read and change of the packet they are given. The packet view is the
 * hook's packet reference (a pointer to the runtime's pointer to the parsed packet); its
 * readers give 0 or null for a null view or a view without a packet. The I/O record names
 * the frame's packet buffer and the ports and queue it travels on; rewriting and forwarding
 * need that buffer, which frames read by the capture library do not have, so on that path
 * they fail with -1.
 */
#ifndef NV_PACKET_VIEW_H
#define NV_PACKET_VIEW_H

#include <stdint.h>

#include "nv_api.h"
#include "nv_ip_addr.h"
#include "nv_packet.h"

NV_EXTERN_C_BEGIN

struct rte_mbuf;

typedef struct nv_packet_io {
    struct rte_mbuf *frame; /* null when the packet has no packet buffer */
    uint16_t ingress_port;
    uint16_t egress_port;
    uint16_t queue_id;
} nv_packet_io;

NV_API const nv_ip_addr *nv_packet_view_src_ip(struct nv_parsed_packet *const *view);
NV_API const nv_ip_addr *nv_packet_view_dst_ip(struct nv_parsed_packet *const *view);
NV_API uint8_t nv_packet_view_proto(struct nv_parsed_packet *const *view);
NV_API uint16_t nv_packet_view_src_port(struct nv_parsed_packet *const *view);
NV_API uint16_t nv_packet_view_dst_port(struct nv_parsed_packet *const *view);
NV_API uint8_t nv_packet_view_tcp_flags(struct nv_parsed_packet *const *view);
NV_API uint32_t nv_packet_view_tcp_seq(struct nv_parsed_packet *const *view);
NV_API uint32_t nv_packet_view_tcp_ack(struct nv_parsed_packet *const *view);
NV_API const uint8_t *nv_packet_view_payload(struct nv_parsed_packet *const *view);
NV_API uint16_t nv_packet_view_payload_len(struct nv_parsed_packet *const *view);
/* The wire length. */
NV_API uint16_t nv_packet_view_pkt_len(struct nv_parsed_packet *const *view);
NV_API uint64_t nv_packet_view_timestamp_ns(struct nv_parsed_packet *const *view);
/* 1 when the time stamp is Unix time (always for captured frames). */
NV_API uint8_t nv_packet_view_timestamp_is_unix(struct nv_parsed_packet *const *view);
NV_API const nv_packet_buffers *nv_packet_view_buffers(struct nv_parsed_packet *const *view);
/* All zero without a packet. */
NV_API nv_packet_io nv_packet_view_io(struct nv_parsed_packet *const *view);

NV_API uint16_t nv_packet_io_ingress_port(const nv_packet_io *io);
NV_API uint16_t nv_packet_io_egress_port(const nv_packet_io *io);
NV_API uint16_t nv_packet_io_queue_id(const nv_packet_io *io);

/* In-place rewrites of an unfragmented Ethernet/IPv4 frame in a single-segment buffer; the
 * address is in network byte order. The IPv4 header checksum and the TCP or UDP checksum are
 * updated to match (a UDP checksum of 0, meaning none, stays 0). 0, or -1 with nothing changed. */
NV_API int nv_packet_rewrite_ipv4_src(nv_packet_io *io, uint32_t address);
NV_API int nv_packet_rewrite_ipv4_dst(nv_packet_io *io, uint32_t address);
/* Bytes 0-5 of a single-segment frame of at least 14 bytes become mac. 0 or -1. */
NV_API int nv_packet_rewrite_eth_dst(nv_packet_io *io, const uint8_t mac[6]);
/* Hands the frame to port on the record's queue, or releases it when the port does not take
 * it; either way the frame is gone and the record forgets it. 2, or -1 without a frame. */
NV_API int nv_packet_forward(nv_packet_io *io, uint16_t port);

NV_EXTERN_C_END

#endif
