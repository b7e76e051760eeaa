/* Pure parser of an HTTP/1.x request head (request line and header section). */
#pragma once

#include <stddef.h>

#include "api/api_c.h"

NV_API_C_BEGIN

/* One field more than the router accepts, so that it can name the excess. */
#define NV_HTTP_MAX_FIELDS 65

typedef struct nv_http_field {
    const char *name;
    size_t name_len;
    const char *value;
    size_t value_len;
} nv_http_field;

typedef struct nv_http_head {
    const char *method;
    size_t method_len;
    const char *target;
    size_t target_len;
    int major;
    int minor;
    nv_http_field fields[NV_HTTP_MAX_FIELDS];
    size_t field_count; /* fields stored, at most NV_HTTP_MAX_FIELDS */
    size_t field_total; /* fields in the head */
    size_t length;      /* bytes of the head including its empty last line */
} nv_http_head;

enum {
    NV_HTTP_HEAD_MORE = 0,
    NV_HTTP_HEAD_DONE = 1,
    NV_HTTP_HEAD_BAD = -400,
    NV_HTTP_HEAD_TOO_LARGE = -413,
};

/* Parses the head at the start of bytes. DONE fills out (pointers into bytes); MORE when the
 * head is not complete yet; TOO_LARGE when no head ends within max_bytes; BAD otherwise.
 * Lines end in CRLF or a bare LF; field values lose their surrounding spaces and tabs. */
int nv_http_parse_head(const char *bytes, size_t length, size_t max_bytes, nv_http_head *out);

NV_API_C_END
