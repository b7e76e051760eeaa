// The compiled policy verifier: decides whether a buffer is a valid .nvpc file and, when
// not, reports the one fault its fixed pass order finds first. It never writes the buffer
// and allocates nothing; its working state is fixed-size and lives with the call, so any
// number of verifications may run at once.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "verify/nvpolicy_format.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fault codes.
enum {
    NVP_INTERNAL_ERROR = -1,
    NVP_OK = 0,
    NVP_FILE_SIZE = 1,
    NVP_HEADER_MAGIC = 2,
    NVP_HEADER_VERSION = 3,
    NVP_HEADER_RESERVED = 4,
    NVP_HEADER_CRC = 5,
    NVP_DIRECTORY = 6,
    NVP_SECTION_CRC = 7,
    NVP_CONTENT_HASH = 8,
    NVP_TABLE_HEADER = 9,
    NVP_RECORD_RANGE = 10,
    NVP_STRING_REF = 11,
    NVP_RECORD_CANONICAL = 12,
    NVP_CROSS_REFERENCE = 13,
};

enum { NVP_MESSAGE_MAX = 191 };

// Filled when a fault is found; a valid file leaves it untouched.
typedef struct nv_nvpolicy_verify_report {
    bool has_fault;
    int32_t code;
    uint32_t section;          // 0 for the header and the directory
    const char *section_name;  // "HEADER", "DIRECTORY" or the section's name (static)
    int64_t record;            // record index within the section, or -1
    const char *field;         // header, directory, pool, table or record field (static)
    uint64_t offset;           // file offset of the faulty byte or field
    char message[NVP_MESSAGE_MAX + 1];
} nv_nvpolicy_verify_report;

// Verifies against the file's own format_version when it is 3..9, else against version 2
// (so versions 1 and above 9 fail with HEADER_VERSION). report may be null.
int nv_nvpolicy_verify(const void *data, size_t length, nv_nvpolicy_verify_report *report);

// Verifies against expected_version; one outside 1..9 returns -1 at once without a report.
int nv_nvpolicy_verify_format(const void *data, size_t length, uint32_t expected_version,
                              nv_nvpolicy_verify_report *report);

// "OK", "FILE_SIZE" .. "CROSS_REFERENCE"; "INTERNAL_ERROR" for -1 and "UNKNOWN" otherwise.
const char *nv_nvpolicy_verify_code_name(int code);

#ifdef __cplusplus
}
#endif
