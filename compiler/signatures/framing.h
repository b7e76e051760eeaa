// The signature bundle container: section catalogue, header, directory, typed-table and
// pool layouts, payload placement, and the checksum and hash that protect them. Shared by
// the bundle builder and the verifier.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "frontend/diag.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    A9_FILE_MAX = 16777216,  // bytes of a file, of any table span and of any pool payload
    A9_ALIGN = 64,
    A9_HEADER_BYTES = 256,
    A9_DIR_ENTRY_BYTES = 32,
    A9_TABLE_HEADER_BYTES = 32,
    A9_POOL_HEADER_BYTES = 32,
    A9_POOL_REF_BYTES = 8,
    A9_POOL_MAX_REFS = 2097152,
};

// Header field offsets.
enum {
    A9_H_MAGIC = 0,
    A9_H_RESERVED_04 = 4,
    A9_H_ABI_VERSION = 6,
    A9_H_COMPILER_XXH32 = 8,
    A9_H_FLAGS = 12,
    A9_H_BUILD_TIMESTAMP_MS = 16,
    A9_H_MODULE_UUID = 24,
    A9_H_SECTION_COUNT = 40,
    A9_H_SECTION_TABLE_OFF = 44,
    A9_H_BODY_SIZE = 48,
    A9_H_BODY_HASH = 56,
    A9_H_HEADER_CRC32C = 64,
    A9_H_BUILD_YEAR = 68,
    A9_H_BUILD_MONTH = 70,
    A9_H_BUILD_DAY = 71,
    A9_H_BUILDER_ID = 72,
    A9_H_RESERVED_58 = 88,
    A9_HEADER_FLAG_DETERMINISTIC = 1,
};

// Directory entry field offsets (entry i at 256 + 32 * i).
enum {
    A9_D_TYPE = 0,
    A9_D_FLAGS = 4,
    A9_D_FILE_OFFSET = 8,
    A9_D_PAYLOAD_SIZE = 16,
    A9_D_PAYLOAD_CRC32C = 24,
    A9_D_RESERVED = 28,
    A9_DIR_FLAG_REQUIRED = 1,
};

// NVT9 typed-table header field offsets.
enum {
    A9_T_MAGIC = 0,
    A9_T_VERSION = 4,
    A9_T_HEADER_BYTES = 6,
    A9_T_RECORD_BYTES = 8,
    A9_T_FLAGS = 10,
    A9_T_RECORD_COUNT = 12,
    A9_T_RECORDS_OFFSET = 16,
    A9_T_RECORDS_BYTES = 20,
    A9_T_RESERVED = 24,
};

// NVP9 pool header field offsets.
enum {
    A9_P_MAGIC = 0,
    A9_P_VERSION = 4,
    A9_P_HEADER_BYTES = 6,
    A9_P_REF_BYTES = 8,
    A9_P_FLAGS = 10,
    A9_P_REF_COUNT = 12,
    A9_P_REFS_OFFSET = 16,
    A9_P_DATA_OFFSET = 20,
    A9_P_DATA_BYTES = 24,
    A9_P_RESERVED = 28,
};

typedef enum a9_section_kind {
    A9_KIND_TABLE = 0,     // NVT9 typed table
    A9_KIND_POOL = 1,      // NVP9 pool
    A9_KIND_TEXT = 2,      // raw UTF-8
    A9_KIND_JSON = 3,      // known, never allowed in a file
    A9_KIND_RESERVED = 4,  // known, never allowed in a file
} a9_section_kind;

enum {
    A9_STRING_POOL = 0x0001,
    A9_APP_TABLE = 0x0002,
    A9_CAPTURE_NAMES = 0x0003,
    A9_BLOB_POOL = 0x0004,
    A9_U32_POOL = 0x0005,
    A9_U64_POOL = 0x0006,
    A9_MANIFEST = 0x0007,
    A9_CATEGORIES = 0x0008,
    A9_METADATA_NODES = 0x0009,
    A9_METADATA_EDGES = 0x000a,
    A9_CLASSIFIERS = 0x000b,
    A9_CLASSIFIER_ENTRIES = 0x000c,
    A9_SHARD_DIRECTORY = 0x0010,
    A9_AC_DOUBLE_ARRAY = 0x0020,
    A9_AC_OUTPUT_TABLE = 0x0021,
    A9_AC_PATTERN_META = 0x0022,
    A9_HOST_TRIE = 0x0030,
    A9_HOST_LEAF_TABLE = 0x0031,
    A9_PROGRAMS = 0x0040,
    A9_PROBES = 0x0041,
    A9_SEQUENCE_STEPS = 0x0042,
    A9_TESTS = 0x0043,
    A9_CAPTURE_SPECS = 0x0044,
    A9_CAPTURE_EQUAL = 0x0045,
    A9_ANCHOR_STEPS = 0x0046,
    A9_FIELD_EXPRS = 0x0047,
    A9_FIELD_VALUES = 0x0048,
    A9_MANIFEST_JSON = 0x0050,
    A9_SOURCE_INDEX = 0x0060,
    A9_PUBLIC_SUFFIX_LIST = 0x0070,
    A9_FIELD_CATALOG = 0x0080,
    A9_FIELD_REQUIREMENTS = 0x0081,
    A9_FIELD_ACCESS_PLAN = 0x0082,
    A9_KV_TABLES = 0x0083,
    A9_KV_OPS = 0x0084,
    A9_FLOW_EFFECTS = 0x0085,
    A9_FLOW_RELABELS = 0x0086,
    A9_FIELD_PRODUCERS = 0x0087,
    A9_REQUIREMENT_FIELDS = 0x0088,
    A9_KV_FIELDS = 0x0089,
    A9_KV_OPERANDS = 0x008a,
    A9_PADDING = 0xfffe,
    A9_END_OF_TABLE = 0xffff,
};

typedef struct a9_section {
    uint32_t code;
    const char *name;
    a9_section_kind kind;
    uint32_t record_bytes;  // typed tables only; 0 otherwise
    bool required;
    bool never_allowed;
} a9_section;

enum { A9_SECTION_COUNT = 43 };

// The catalogue, in increasing code order.
extern const a9_section a9_sections[A9_SECTION_COUNT];

// The catalogue row of a section code, or null when the code is unknown.
const a9_section *nrc_abi9_section_info(uint32_t code);

// CRC-32C (Castagnoli, reflected 0x82F63B78, initial and final complement); 0 for length 0.
uint32_t nvsg_abi9_crc32c(const void *bytes, size_t length);
// FNV-1a 64 (offset basis 0xcbf29ce484222325, prime 0x100000001b3).
uint64_t nvsg_abi9_fnv1a64(const void *bytes, size_t length);
// FNV-1a 64 continued from the hash of the bytes before (the offset basis for none).
uint64_t nvsg_abi9_fnv1a64_continue(uint64_t hash, const void *bytes, size_t length);

// Canonical placement of count payloads of the given sizes after the header and the
// directory: offsets[i] for each payload and the file size. False when a size or the
// running cursor overflows 64 bits.
bool nrc_abi9_place(size_t count, const uint64_t *sizes, uint64_t *offsets, uint64_t *file_size);

// Records a builder failure, "E_ABI9" (input and limit rules) or "E_INTERNAL" (resources),
// with a printf-formatted message, unless diag already holds one. A message that cannot
// be formatted becomes "abi9: out of memory" with "E_INTERNAL".
void nrc_abi9_error(nrc_diag *diag, const char *format, ...) __attribute__((format(printf, 2, 3)));
void nrc_abi9_internal(nrc_diag *diag, const char *format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif
