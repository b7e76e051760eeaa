/* Local IPv4 subnets that decide which end of a flow is the client. */
#ifndef NV_SUBNET_H
#define NV_SUBNET_H

#include <stdint.h>

#include "nv_api.h"
#include "nv_config.h"
#include "nv_ip_addr.h"

NV_EXTERN_C_BEGIN

/* A fixed copy of the local subnets, readable without locks. Values are IPv4 in network byte
 * order; count (0 to 16) is read and written atomically. */
typedef struct nv_subnet_snapshot {
    uint32_t networks[NV_CONFIG_MAX_LOCAL_SUBNETS];
    uint32_t masks[NV_CONFIG_MAX_LOCAL_SUBNETS];
    uint8_t count;
} nv_subnet_snapshot;

NV_API int nv_subnet_parse(const char *text, uint32_t *network, uint32_t *mask);
NV_API void nv_subnet_publish_direction_config(const nv_direction_config *direction);
NV_API nv_subnet_snapshot *nv_subnet_snapshot_build(nv_subnet_snapshot *snapshot, const nv_direction_config *direction);
NV_API int nv_subnet_has_local_ranges(void);

/* 1 when a and b (network order) agree on every bit of mask. */
NV_API int nv_subnet_contains_ipv4(uint32_t a, uint32_t b, uint32_t mask);
/* 1 when address is IPv4 and in a subnet of the active snapshot. IPv6 is never local. */
NV_API int nv_subnet_is_local(const nv_ip_addr *address);
/* Each output that is given becomes 1 when its address is IPv4 and local, else 0. */
NV_API void nv_subnet_classify_pair(const nv_ip_addr *src, const nv_ip_addr *dst, int *src_local, int *dst_local);
/* As above against snapshot; a null snapshot makes both outputs 0. */
NV_API void nv_subnet_classify_pair_in_snapshot(const nv_ip_addr *src, const nv_ip_addr *dst, int *src_local,
                                                int *dst_local, const nv_subnet_snapshot *snapshot);

struct nv_flow;

/* Confirms which side of flow is the client, once: from a TCP SYN or SYN-ACK, else from the
 * local subnets (the local end of a local-remote flow is the client). reversed is the lookup's
 * mark (1 when the packet came from the flow's destination side); the ports are not used. A
 * null snapshot means the active one. */
NV_API void nv_flow_correct_direction_in_snapshot(struct nv_flow *flow, uint32_t reversed, uint8_t tcp_flags,
                                                  uint16_t src_port, uint16_t dst_port,
                                                  const nv_subnet_snapshot *snapshot);
NV_API void nv_flow_correct_direction(struct nv_flow *flow, uint32_t reversed, uint8_t tcp_flags, uint16_t src_port,
                                      uint16_t dst_port);

NV_EXTERN_C_END

#endif
