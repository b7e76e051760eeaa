/* Local IPv4 subnets that decide which end of a flow is the client. */
#ifndef NV_SUBNET_H
#define NV_SUBNET_H

#include <stdint.h>

#include "nv_api.h"
#include "nv_config.h"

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
NV_API nv_subnet_snapshot *nv_subnet_snapshot_build(nv_subnet_snapshot *snapshot,
                                                    const nv_direction_config *direction);
NV_API int nv_subnet_has_local_ranges(void);

NV_EXTERN_C_END

#endif
