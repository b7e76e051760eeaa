/*
 * One captured frame as the flow lookup, the plug-in dispatch and the packet views see it,
 * and the per-packet event state the capture path keeps between the start and the end of a
 * packet's processing.
 */
#ifndef NV_PACKET_H
#define NV_PACKET_H

#include <stdint.h>

#include "nv_api.h"
#include "nv_ip_addr.h"

NV_EXTERN_C_BEGIN

struct rte_mbuf;
struct nv_flow;

/* Packet buffer kinds the parser publishes for plug-ins. */
#define NV_PACKET_BUFFER_L4_LENGTH 1u /* no data: only the transport payload length */
#define NV_PACKET_BUFFER_TCP_PAYLOAD 2u /* the TCP payload */
#define NV_PACKET_BUFFER_UDP_PAYLOAD 3u /* the UDP payload */
#define NV_PACKET_BUFFER_KINDS 3u

/* Largest value the 16-bit length fields hold; longer frames saturate at it. */
#define NV_PACKET_LEN_MAX 65535u

/* TCP flag bits kept in nv_parsed_packet.tcp_flags (ECE and CWR are not kept). */
#define NV_TCP_FIN 0x01u
#define NV_TCP_SYN 0x02u
#define NV_TCP_RST 0x04u
#define NV_TCP_PSH 0x08u
#define NV_TCP_ACK 0x10u
#define NV_TCP_URG 0x20u

/* One published packet buffer; offset is counted from the start of the region it lies in. */
typedef struct nv_packet_buffer_entry {
    uint16_t offset;
    uint16_t length;
    uint8_t flag;
    uint8_t reserved;
} nv_packet_buffer_entry;

/* Bit (1 << kind) of present marks a published kind; entries[kind - 1] holds it. */
typedef struct nv_packet_buffers {
    uint32_t present;
    nv_packet_buffer_entry entries[NV_PACKET_BUFFER_KINDS];
} nv_packet_buffers;

/* One packet, owned by the caller (the capture path keeps it on its stack). Multi-byte
 * numbers are in host order, addresses as on the wire. */
typedef struct nv_parsed_packet {
    nv_ip_addr src_ip;
    nv_ip_addr dst_ip;
    uint8_t proto; /* for IPv6 the first next header that is not a walked extension */
    uint16_t ip_len; /* IPv4 total length; IPv6 payload length + 40 */
    uint16_t src_port; /* TCP and UDP only */
    uint16_t dst_port;
    uint8_t tcp_flags; /* NV_TCP_* */
    uint32_t tcp_seq;
    uint32_t tcp_ack;
    const uint8_t *payload; /* into the frame; null when there is none */
    uint16_t payload_len;
    nv_packet_buffers buffers; /* cleared by the capture path after each packet */
    uint16_t pkt_len; /* captured length from the parser; the capture path stores the wire length */
    uint64_t timestamp_ns; /* set by the capture path */
    uint8_t src_mac[6]; /* Ethernet source; zero for other link types */
    struct rte_mbuf *mbuf; /* the packet-framework frame; null on the capture-library path */
    uint16_t ingress_port;
    uint16_t egress_port;
    uint16_t queue_id;
    uint8_t timestamp_is_unix;
} nv_parsed_packet;

/* Parses a frame of the capture library's data-link type link_type (0 BSD loopback, 1 Ethernet,
 * 12 or 101 raw IP, 113 Linux cooked, 276 Linux cooked v2). captured_len is the full captured
 * length; lengths above 65535 saturate in the record's 16-bit fields. Returns 0 for a parsed
 * IPv4 or IPv6 packet, -1 when the frame is rejected or an argument is null. */
NV_API int nv_parse_packet_linktype(const uint8_t *frame, uint32_t captured_len, int link_type, nv_parsed_packet *out);

/* Ethernet II frames carrying IPv4 only; for callers that hold Ethernet frames. The IPv4 total
 * length is stored but does not bound the payload. 0 or -1. */
NV_API int nv_parse_packet(const uint8_t *frame, uint32_t length, nv_parsed_packet *out);

/* Publishes packet buffer kind (1 to 3) of packet. Kind 1 carries only a length; kinds 2 and 3
 * must lie inside the packet's frame buffer when it has a single-segment one, else inside its
 * payload. 0, -NV_EINVAL (bad kind, no region to lie in), -NV_ERANGE (outside the region). */
NV_API int nv_packet_publish_packet_buffer(nv_parsed_packet *packet, uint32_t kind, const void *address,
                                           uint16_t length);
/* Forgets every published packet buffer of packet. */
NV_API void nv_packet_clear_packet_buffers(nv_parsed_packet *packet);

/* The flow facts the packet events compare before and after a packet. */
typedef struct nv_event_snapshot {
    uint8_t classified;
    uint16_t base_app;
    uint32_t hostname_write_seq;
    char http_request[32];
    uint16_t http_status;
    char ssh_banner[128];
    char tls_certificate[128];
    uint8_t tls_certificate_byte;
    uint8_t dns_response_byte;
} nv_event_snapshot;

/* Per-packet event state, kept by the capture path from begin to finish. */
typedef struct nv_event_packet {
    uint8_t fire_flow_new; /* flow_new has listeners and the flow is new */
    uint8_t subscriber_listeners; /* subscriber_enriched has listeners */
    uint8_t classified_listeners; /* flow_classified has listeners */
    uint8_t protocol_listeners; /* one of tls_sni ... ssh_banner has listeners */
    uint8_t snapshot_taken; /* before is valid */
    nv_event_snapshot before;
} nv_event_packet;

/* Fills state before the packet changes flow. Call inside a registered reader section with the
 * flow's entry locked; outside one the process aborts. flow may be null. */
NV_API void nv_event_packet_begin(nv_event_packet *state, struct nv_flow *flow, int flow_is_new);

/* Fires the events the packet caused. direction is the packet's reply flag (1 from the flow's
 * server side); subscriber_enriched is non-zero when this packet's enrichment enriched the flow. */
NV_API void nv_event_packet_finish(nv_event_packet *state, struct nv_flow *flow, uint8_t direction,
                                   int subscriber_enriched);

NV_EXTERN_C_END

#endif
