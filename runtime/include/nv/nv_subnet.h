/* Local IPv4 subnets that decide which end of a flow is the client. */
#ifndef NV_SUBNET_H
#define NV_SUBNET_H

#include <stdint.h>

#include "nv_api.h"
#include "nv_config.h"

NV_EXTERN_C_BEGIN

NV_API int nv_subnet_parse(const char *text, uint32_t *network, uint32_t *mask);
NV_API void nv_subnet_publish_direction_config(const nv_direction_config *direction);

NV_EXTERN_C_END

#endif
