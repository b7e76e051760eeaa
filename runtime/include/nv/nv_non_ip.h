/*
 * Frames that carry no IP packet (ARP, LLDP, other EtherTypes) as non-IP hooks see them: the
 * frame's packet buffer with the port and queue it arrived on, and readers of its Ethernet
 * header. The readers need a single-segment buffer and give 0 or null otherwise.
 */
#ifndef NV_NON_IP_H
#define NV_NON_IP_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct rte_mbuf;

typedef struct nv_non_ip_io {
    struct rte_mbuf *frame;
    uint16_t ingress_port;
    uint16_t queue_id;
} nv_non_ip_io;

typedef struct nv_non_ip_view {
    struct rte_mbuf *frame;
    uint16_t ingress_port;
    uint16_t queue_id;
} nv_non_ip_view;

/* Bytes 12-13 as a number; frames of at least 14 bytes. */
NV_API uint16_t nv_non_ip_view_ether_type(const nv_non_ip_view *view);
NV_API const uint8_t *nv_non_ip_view_dst_mac(const nv_non_ip_view *view);
NV_API const uint8_t *nv_non_ip_view_src_mac(const nv_non_ip_view *view);
/* From byte 14; frames of at least 15 bytes. */
NV_API const uint8_t *nv_non_ip_view_payload(const nv_non_ip_view *view);
NV_API uint16_t nv_non_ip_view_payload_len(const nv_non_ip_view *view);
/* The buffer's packet length, whatever its segments. */
NV_API uint16_t nv_non_ip_view_frame_len(const nv_non_ip_view *view);
NV_API nv_non_ip_io nv_non_ip_view_io(const nv_non_ip_view *view);
NV_API uint16_t nv_non_ip_io_ingress_port(const nv_non_ip_io *io);
NV_API uint16_t nv_non_ip_io_queue_id(const nv_non_ip_io *io);

NV_EXTERN_C_END

#endif
