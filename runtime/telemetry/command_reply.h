#pragma once

/*
 * Reply writing and text parameters shared by the built-in commands. A reply is printed
 * compactly and copied only whole; none is ever cut.
 */

#include <cstddef>
#include <string>

#include <cjson/cJSON.h>

#include "nv/nv_telemetry.h"

/* Prints root and copies it with its NUL when it fits: the length, else -1. root stays the
 * caller's. */
int reply_copy(const cJSON *root, char *reply, size_t capacity);
/* {"status":"ok","data":data}; takes data. The length, or -1 (out of memory, no fit). */
int reply_ok(cJSON *data, char *reply, size_t capacity);
/* As reply_ok, but a reply that does not fit answers RESPONSE_TOO_LARGE with too_large_message
 * (0 then; -1 only when nothing fits). */
int reply_ok_or_too_large(cJSON *data, char *reply, size_t capacity, const char *too_large_message);
/* The error reply; 0, or -1 when it does not fit. */
int reply_error(char *reply, size_t capacity, const char *code, const char *message);

constexpr const char *kTooLargeResponse = "response JSON exceeds protocol message limit";
constexpr const char *kMalformedParam = "string argument is malformed or too long";

/* Decodes a text parameter: false when it cannot be decoded. */
bool decode_text_param(const char *params, std::string &out);

enum class optional_param { none, value, invalid };
/* An optional parameter of at most max_bytes bytes. */
optional_param decode_optional_param(const char *params, size_t max_bytes, std::string &out);
