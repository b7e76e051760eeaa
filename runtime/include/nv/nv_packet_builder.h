/*
 * Composing a new Ethernet/IPv4/UDP frame in a packet buffer of the engine's packet-buffer
 * pool (present only in inline mode) and sending it. The record is the caller's, usually on
 * its stack; the calls go in order init, eth, [ipv4, [udp]], [reserve_payload...], finalize,
 * send, and the state bits refuse any call out of that order with -1 (or null). abort releases
 * the frame at any point and may be repeated.
 */
#ifndef NV_PACKET_BUILDER_H
#define NV_PACKET_BUILDER_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct rte_mbuf;

#define NV_PACKET_BUILD_ETH 0x01u
#define NV_PACKET_BUILD_IPV4 0x02u
#define NV_PACKET_BUILD_UDP 0x04u
#define NV_PACKET_BUILD_FINALIZED 0x08u
#define NV_PACKET_BUILD_FINISHED 0x10u /* sent or aborted */

/* Frames shorter than this are padded with zeros when finalized. */
#define NV_PACKET_BUILD_MIN_FRAME 64u

typedef struct nv_packet_builder {
    struct rte_mbuf *buffer; /* null after send or abort */
    uint16_t port;
    uint16_t length;
    uint16_t ipv4_offset;
    uint16_t udp_offset;
    uint8_t state; /* NV_PACKET_BUILD_* */
} nv_packet_builder;

/* 0, or -1 when the pool is missing or empty. */
NV_API int nv_packet_build_init(nv_packet_builder *builder, uint16_t port);
/* ether_type in network byte order. */
NV_API int nv_packet_build_eth(nv_packet_builder *builder, const uint8_t dst_mac[6], const uint8_t src_mac[6],
                               uint16_t ether_type);
/* Addresses in network byte order; total length and checksum are filled in by finalize. */
NV_API int nv_packet_build_ipv4(nv_packet_builder *builder, uint32_t src, uint32_t dst, uint8_t proto, uint8_t ttl);
/* Ports in network byte order; needs an IPv4 header of protocol 17. No UDP checksum is sent. */
NV_API int nv_packet_build_udp(nv_packet_builder *builder, uint16_t src_port, uint16_t dst_port);
/* n writable bytes at the end of the frame, or null; n = 0 gives the current end. */
NV_API uint8_t *nv_packet_build_reserve_payload(nv_packet_builder *builder, uint32_t n);
/* Fills the lengths and the IPv4 header checksum and pads to NV_PACKET_BUILD_MIN_FRAME. 0 or -1. */
NV_API int nv_packet_build_finalize(nv_packet_builder *builder);
/* 1 when the port took the frame; -1 when it did not (the frame is released) or out of order. */
NV_API int nv_packet_build_send(nv_packet_builder *builder);
NV_API void nv_packet_build_abort(nv_packet_builder *builder);

NV_EXTERN_C_END

#endif
