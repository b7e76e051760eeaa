// The verifier's SHA-256 and exact JSON number reader, shared with the front end's
// catalogue (schema checksums, duplicate documents, fingerprints, value conversions).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The 32-byte SHA-256 digest of the bytes; a length of 0 may come with no bytes.
void nvsg_abi9_sha256(const void *bytes, size_t length, uint8_t digest[32]);

enum {
    NVSG_JSON_NUMBER_OK = 0,
    NVSG_JSON_NUMBER_SYNTAX = 1,    // not exactly one JSON number literal
    NVSG_JSON_NUMBER_RANGE = 2,     // magnitude beyond the double range
    NVSG_JSON_NUMBER_ABSENT = 6,    // no text or no output (also: no memory for a long text)
};

// Reads the whole text as one JSON number literal into the nearest double, correctly
// rounded.
int nvsg_abi9_json_number_parse(const char *text, size_t length, double *value);

#ifdef __cplusplus
}
#endif
