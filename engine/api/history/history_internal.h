/* Shared between the history route handler and the history thread. */
#pragma once

#include <stdint.h>

#include <cjson/cJSON.h>

#include "api/api_router.h"
#include "api/history/api_history.h"
#include "nv/nv_parquet_config.h"

struct nv_api_history_job {
    nv_api_request *request;
    nv_api *loop;
    const nv_api_history_route *route;
    nv_history_query query;
    nv_parquet_backend_config settings;
    cJSON *answer;
    const char *error_code;
    char message[192];
    uint8_t cancel; /* atomic byte */
    nv_api_history_job *next;
};

/* A copy of the recorded configuration; false when no parquet back end is configured. */
bool nv_api_history_settings(nv_parquet_backend_config *out);
/* Queues the job (taking it) or answers why not; in both cases the request is dealt with. */
void nv_api_history_queue(nv_api_history_job *job);
