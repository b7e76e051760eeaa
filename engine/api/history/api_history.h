/* The history routes: the parameter checks on the loop, the one history thread that runs the
 * queries, and the history section of the capabilities answer. The family's entry points
 * (configure, start, stop, register) are declared with every family in api/route_families.h. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cjson/cJSON.h>

#include "api/api_c.h"
#include "api/route_families.h"
#include "nv/nv_history.h"

NV_API_C_BEGIN

enum { NV_API_HISTORY_USAGE = 0, NV_API_HISTORY_TOP = 1, NV_API_HISTORY_FLOWS = 2, NV_API_HISTORY_STATUS = 3 };

typedef struct nv_api_history_route {
    const char *path;
    int kind;
    uint64_t longest_range_ms; /* 0: the route takes no range */
    uint32_t default_limit;
    uint32_t largest_limit;
    const char *const *query_names;
} nv_api_history_route;

extern const nv_api_history_route nv_api_history_routes[4];

/* Reads the parameters of one request through get (null for an absent parameter) into query,
 * source_default standing in for a missing source. 0, or -1 with the API error code and message. */
int nv_api_history_parse(const nv_api_history_route *route, const char *(*get)(void *context, const char *name),
                         void *context, const char *source_default, nv_history_query *query, const char **code,
                         char *message, size_t size);

/* The history section of the capabilities answer: fills section, returns null or a reason. */
const char *nv_api_history_capabilities(cJSON *section, void *context);

NV_API_C_END
