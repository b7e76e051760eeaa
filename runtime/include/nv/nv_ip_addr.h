/* An IPv4 or IPv6 address as the flow table and the packet parser keep it. */
#ifndef NV_IP_ADDR_H
#define NV_IP_ADDR_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

/* IPv4 uses the first four bytes in network order, the other twelve zero. */
typedef struct nv_ip_addr {
    uint8_t addr[16];
    uint8_t version; /* 4 or 6 */
    uint8_t reserved[3];
} nv_ip_addr;

NV_EXTERN_C_END

#endif
