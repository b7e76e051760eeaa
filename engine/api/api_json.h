/* The API's strict JSON reader, 64-bit decimal texts and the raw member scanner. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <cjson/cJSON.h>

#include "api/api_c.h"

NV_API_C_BEGIN

enum {
    NV_API_JSON_OK = 0,
    NV_API_JSON_EMPTY = 1,
    NV_API_JSON_SYNTAX = 2,
    NV_API_JSON_DEPTH = 3,
    NV_API_JSON_TOKENS = 4,
    NV_API_JSON_STRING_SIZE = 5,
    NV_API_JSON_NUL = 6,
    NV_API_JSON_UTF8 = 7,
    NV_API_JSON_NUMBER = 8,
    NV_API_JSON_TRAILING = 9,
    NV_API_JSON_DUPLICATE = 10,
    NV_API_JSON_NO_MEMORY = 11,
};

#define NV_API_JSON_MAX_DEPTH 16
#define NV_API_JSON_MAX_TOKENS 8192
#define NV_API_JSON_MAX_STRING 8192
#define NV_API_JSON_MAX_NUMBER_TEXT 63

typedef struct nv_api_json_span {
    size_t offset;
    size_t length;
} nv_api_json_span;

int nv_api_json_decode(const char *bytes, size_t length, cJSON **out);
int nv_api_json_decode_strings(const char *bytes, size_t length, size_t string_max, cJSON **out);
const char *nv_api_json_status_message(int status);
bool nv_api_json_only_keys(const cJSON *value, const char *const *allowed, const char **unexpected);

size_t nv_api_u64_format(uint64_t value, char *buffer);
bool nv_api_u64_parse(const char *text, uint64_t *out);
cJSON *nv_api_json_add_u64(cJSON *object, const char *name, uint64_t value);

void nv_api_json_skip_space(const char **cursor, const char *end);
bool nv_api_json_scan_object(const char **cursor, const char *end, const char *base,
                             const char *const *names, nv_api_json_span *spans, size_t count);
bool nv_api_json_span_is(const char *base, size_t offset, size_t length, const char *text);
char *nv_api_json_span_decode(const char *base, size_t offset, size_t length);

/* Whole-buffer UTF-8 check shared by the decoder, the envelope and the query reader. */
bool nv_api_utf8_valid(const unsigned char *bytes, size_t length);

NV_API_C_END
