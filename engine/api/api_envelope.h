/* Answer envelopes, request identifiers, the engine instance token and the error-code table. */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include <cjson/cJSON.h>

#include "api/api_c.h"

NV_API_C_BEGIN

#define NV_API_REQUEST_ID_MAX 64
#define NV_API_TOKEN_SIZE 33
#define NV_API_SMALL_LIMIT 16384
#define NV_API_LARGE_LIMIT 1048576

typedef struct nv_api_error_code {
    const char *code;
    int status;
    bool retryable;
} nv_api_error_code;

extern const nv_api_error_code nv_api_error_codes[];
extern const size_t nv_api_error_code_count;

/* Text area filled by the encoders: capacity >= limit + 8, limit <= 2^31 - 9, capacity < 2^31. */
typedef struct nv_api_output {
    char *text;
    size_t capacity;
    size_t limit;
    size_t length;
} nv_api_output;

const nv_api_error_code *nv_api_error_code_find(const char *code);
bool nv_api_request_id_valid(const char *text);
int nv_api_random_token(char *out);
bool nv_api_token_valid(const char *text);
const char *nv_api_engine_instance(void);

int nv_api_json_success(nv_api_output *buffer, const char *request_id, const char *engine_instance,
                        cJSON *data);
int nv_api_json_error(nv_api_output *buffer, const char *request_id, const char *engine_instance,
                      const char *code, const char *message, bool retryable, cJSON *details);

NV_API_C_END
