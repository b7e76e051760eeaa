/* The operations route: running one named engine operation and relaying its JSON reply. */
#pragma once

#include <stddef.h>

#include <cjson/cJSON.h>

#include "api/api_c.h"
#include "api/api_json.h"
#include "api/capabilities/baseline_operations.h"
#include "nv/nv_telemetry.h"

NV_API_C_BEGIN

/* The API error code for an operation's error code text (null allowed). */
const char *nv_api_operation_error_code(const char *operation_code);

enum {
    NV_API_REPLY_MALFORMED = 0,
    NV_API_REPLY_BARE = 1,
    NV_API_REPLY_OK = 2,
    NV_API_REPLY_ERROR = 3,
    NV_API_REPLY_UNRECOGNISED = 4,
};

/* One operation run: its request and what the control thread learned from the reply. The
 * spans locate members inside the reply text, which stays in the job's output buffer. */
typedef struct nv_api_operation_run {
    nv_telemetry *telemetry;
    const char *cmd;
    const cJSON *args;
    const nv_api_operation_row *row;
    int reply_length;
    int dispatch_status;
    int verdict;
    nv_api_json_span reply;
    nv_api_json_span data;
    nv_api_json_span error;
    nv_api_json_span message;
} nv_api_operation_run;

/* Dispatches the operation into reply (capacity bytes) and classifies the answer. */
void nv_api_operation_execute(nv_api_operation_run *run, char *reply, size_t capacity);

NV_API_C_END
