// The compiled policy file (.nvpc): container constants, header, directory, pool and table
// layouts, every record's field offsets, the code tables and the per-version rules. The
// encoder writes with these and the verifier reads with them; both go through the
// little-endian helpers, never through structs laid over the bytes.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Container.
enum {
    NVP_FILE_MIN = 256,
    NVP_FILE_MAX = 1048576,
    NVP_ALIGN = 64,
    NVP_HEADER_BYTES = 256,
    NVP_DIR_OFFSET = 256,
    NVP_DIR_ENTRY_BYTES = 32,
    NVP_MIN_SECTIONS = 8,
    NVP_TABLE_HEADER_BYTES = 32,
    NVP_POOL_HEADER_BYTES = 32,
    NVP_POOL_REF_BYTES = 8,
    NVP_POOL_MAX_STRINGS = 536870907,
    NVP_CUSTOMER_ID_FIRST = 4096,
    NVP_CUSTOMER_ID_LAST = 8191,
    NVP_VERSION_MIN = 1,
    NVP_VERSION_MAX = 9,
    NVP_VERSION_WRITTEN_MIN = 5,  // the encoder writes 5..9
    NVP_DIR_FLAG_REQUIRED = 1,
};

// Header field offsets.
enum {
    NVP_H_MAGIC = 0,  // "NVPC"
    NVP_H_FORMAT_VERSION = 4,
    NVP_H_HEADER_BYTES = 6,
    NVP_H_FLAGS = 8,
    NVP_H_FILE_BYTES = 12,
    NVP_H_CONTENT_FNV1A64 = 16,
    NVP_H_SOURCE_BUNDLE_ID = 24,
    NVP_H_CUSTOMER_ID_FIRST = 32,
    NVP_H_CUSTOMER_ID_LAST = 34,
    NVP_H_SECTION_COUNT = 36,
    NVP_H_DIRECTORY_ENTRY_BYTES = 38,
    NVP_H_SECTION_TABLE_OFFSET = 40,
    NVP_H_RESERVED_2C = 44,
    NVP_H_HEADER_CRC32C = 48,
    NVP_H_RESERVED_34 = 52,  // through byte 255
};

// Directory entry field offsets (entry i at 256 + 32 * i).
enum {
    NVP_D_TYPE = 0,
    NVP_D_FLAGS = 4,
    NVP_D_FILE_OFFSET = 8,
    NVP_D_PAYLOAD_SIZE = 16,
    NVP_D_PAYLOAD_CRC32C = 24,
    NVP_D_RESERVED = 28,
};

// String pool header field offsets ("NVP1").
enum {
    NVP_P_MAGIC = 0,
    NVP_P_POOL_VERSION = 4,
    NVP_P_HEADER_BYTES = 6,
    NVP_P_REF_BYTES = 8,
    NVP_P_POOL_FLAGS = 10,
    NVP_P_STRING_COUNT = 12,
    NVP_P_REFS_OFFSET = 16,
    NVP_P_DATA_OFFSET = 20,
    NVP_P_DATA_BYTES = 24,
    NVP_P_RESERVED = 28,
    // One reference (at 32 + 8 * i).
    NVP_REF_DATA_RELATIVE_OFFSET = 0,
    NVP_REF_LENGTH = 4,
};

// Typed table header field offsets ("NVT1").
enum {
    NVP_T_MAGIC = 0,
    NVP_T_TABLE_VERSION = 4,
    NVP_T_HEADER_BYTES = 6,
    NVP_T_RECORD_BYTES = 8,
    NVP_T_TABLE_FLAGS = 10,
    NVP_T_RECORD_COUNT = 12,
    NVP_T_RECORDS_OFFSET = 16,
    NVP_T_RECORDS_BYTES = 20,
    NVP_T_RESERVED = 24,
};

// Section codes, in the one order they may appear.
enum {
    NVP_SEC_STRING_POOL = 1,
    NVP_SEC_APPS = 2,
    NVP_SEC_RELABELS = 3,
    NVP_SEC_CHAINS = 4,
    NVP_SEC_RULES = 5,
    NVP_SEC_CONDITIONS = 6,
    NVP_SEC_VALUES = 7,
    NVP_SEC_SCHEDULES = 8,
    NVP_SEC_SHAPERS = 9,
    NVP_SEC_CLASSIFIERS = 10,
    NVP_SEC_CLASSIFIER_VALUES = 11,
    NVP_SEC_MAPS = 12,
    NVP_SEC_SCORES = 13,
    NVP_SEC_SCORE_TERMS = 14,
    NVP_SEC_LAST = 14,
};

// Record widths.
enum {
    NVP_APPS_BYTES = 16,
    NVP_RELABELS_BYTES = 40,
    NVP_CHAINS_BYTES = 24,
    NVP_RULES_BYTES = 48,
    NVP_RULES_V1_BYTES = 40,
    NVP_CONDITIONS_BYTES = 24,
    NVP_VALUES_BYTES = 24,
    NVP_SCHEDULES_BYTES = 16,
    NVP_SHAPERS_BYTES = 32,
    NVP_CLASSIFIERS_BYTES = 16,
    NVP_CLASSIFIER_VALUES_BYTES = 24,
    NVP_MAPS_BYTES = 16,
    NVP_SCORES_BYTES = 96,
    NVP_SCORE_TERMS_BYTES = 48,
};

// Record counts a table may hold, and the per-record and per-tree limits.
enum {
    NVP_MAX_APPS = 1024,
    NVP_MAX_RELABELS = 1024,
    NVP_MAX_CHAINS = 64,
    NVP_MAX_RULES = 2048,
    NVP_MAX_SHAPERS = 256,
    NVP_MAX_CLASSIFIERS = 8,  // and at least 1 when present
    NVP_MAX_CLASSIFIER_VALUES = 2048,
    NVP_MAX_MAPS = 64,    // and at least 1 when present
    NVP_MAX_SCORES = 4,   // and at least 1 when present
    NVP_MAX_SCORE_TERMS = 32,
    NVP_MAX_REPLACED_VALUES = 1024,
    NVP_MAX_LEAF_VALUES = 1024,
    NVP_MAX_VALUES_PER_CLASSIFIER = 256,
    NVP_MAX_TERMS_PER_SCORE = 8,
    NVP_MAX_TREE_LEAVES = 32,
    NVP_MAX_TREE_DEPTH = 8,  // a lone leaf is one level
    NVP_MAX_SCORE_CELL_BYTES = 8192,
    NVP_MAX_STRING_IDS = 131072,  // every string costs at least 9 bytes of a 1 MiB file
    NVP_SCORE_BAND_SLOTS = 10,
};

// APPS record.
enum {
    NVP_APP_APP_ID = 0,  // u16, 4096..8191
    NVP_APP_FLAGS = 2,   // u16
    NVP_APP_NAME_STR_ID = 4,
    NVP_APP_SLUG_STR_ID = 8,
    NVP_APP_CATEGORY_STR_ID = 12,
    NVP_APP_NAME_MAX = 47,
    NVP_APP_SLUG_MAX = 63,
    NVP_APP_CATEGORY_MAX = 63,
};

// RELABELS record.
enum {
    NVP_RELABEL_NAME_STR_ID = 0,
    NVP_RELABEL_PRIORITY_I32 = 4,
    NVP_RELABEL_REPLACED_VALUE_START = 8,
    NVP_RELABEL_REPLACED_VALUE_COUNT = 12,
    NVP_RELABEL_CONDITION_START = 16,
    NVP_RELABEL_CONDITION_COUNT = 20,
    NVP_RELABEL_CONDITION_ROOT_PLUS1 = 24,
    NVP_RELABEL_TARGET_VALUE_INDEX = 28,
    NVP_RELABEL_FLAGS = 32,
    NVP_RELABEL_RESERVED = 36,
    NVP_RELABEL_FLAG_REPLACES_DNS = 1,
};

// CHAINS record.
enum {
    NVP_CHAIN_NAME_STR_ID = 0,
    NVP_CHAIN_POSITION_I32 = 4,
    NVP_CHAIN_MODE = 8,  // u8
    NVP_CHAIN_RESERVED_09 = 9,
    NVP_CHAIN_RULE_START = 12,
    NVP_CHAIN_RULE_COUNT = 16,
    NVP_CHAIN_RESERVED_20 = 20,
    NVP_CHAIN_MODE_FIRST_MATCH = 1,
    NVP_CHAIN_MODE_MATCH_ALL = 2,
};

// RULES record.
enum {
    NVP_RULE_NAME_STR_ID = 0,
    NVP_RULE_CHAIN_INDEX = 4,
    NVP_RULE_POSITION_I32 = 8,
    NVP_RULE_ACTION = 12,  // u8
    NVP_RULE_FLAGS = 13,   // u8
    NVP_RULE_SHAPER_INDEX_PLUS1 = 14,  // u16 from version 4; reserved_14 before
    NVP_RULE_SCHEDULE_INDEX_PLUS1 = 16,
    NVP_RULE_CONDITION_START = 20,
    NVP_RULE_CONDITION_COUNT = 24,
    NVP_RULE_CONDITION_ROOT = 28,
    NVP_RULE_EXPIRES_AT = 32,  // u64 seconds, 0 none
    NVP_RULE_STARTS_AT = 40,   // u64 seconds, 0 none
    NVP_RULE_ACTION_OBSERVE = 1,
    NVP_RULE_ACTION_DROP = 2,
    NVP_RULE_ACTION_SHAPE = 3,  // from version 4
    NVP_RULE_FLAG_ENABLED = 1,
};

// CONDITIONS record.
enum {
    NVP_COND_KIND = 0,   // u8
    NVP_COND_FIELD = 1,  // u8
    NVP_COND_OP = 2,     // u8
    NVP_COND_FLAGS = 3,  // u8
    NVP_COND_FIRST_CHILD = 4,
    NVP_COND_CHILD_COUNT = 8,
    NVP_COND_VALUE_START = 12,
    NVP_COND_VALUE_COUNT = 16,
    NVP_COND_RESERVED = 20,
    NVP_COND_AND = 1,
    NVP_COND_OR = 2,
    NVP_COND_LEAF = 3,
};

// VALUES record.
enum {
    NVP_VALUE_KIND = 0,   // u8
    NVP_VALUE_FLAGS = 1,  // u8
    NVP_VALUE_RESERVED_02 = 2,
    NVP_VALUE_PAYLOAD = 4,  // 16 bytes
    NVP_VALUE_PAYLOAD_BYTES = 16,
    NVP_VALUE_AUXILIARY = 20,  // byte 20: prefix length of the CIDR kinds
};

// SCHEDULES record.
enum {
    NVP_SCHED_DAY_MASK = 0,  // u8, bit 0 Sunday .. bit 6 Saturday
    NVP_SCHED_RESERVED_01 = 1,
    NVP_SCHED_START_MINUTES = 2,  // u16
    NVP_SCHED_END_MINUTES = 4,    // u16
    NVP_SCHED_UTC_OFFSET_MINUTES_I16 = 6,
    NVP_SCHED_RESERVED_08 = 8,  // 8 bytes
    NVP_SCHED_MINUTE_MAX = 1439,
    NVP_SCHED_UTC_OFFSET_MAX = 1380,
};

// SHAPERS record (version 4 and later).
enum {
    NVP_SHAPER_NAME_STR_ID = 0,
    NVP_SHAPER_UP_KBIT = 4,
    NVP_SHAPER_DOWN_KBIT = 8,
    NVP_SHAPER_BURST_BYTES = 12,
    NVP_SHAPER_PER_MASK = 16,  // u8
    NVP_SHAPER_FLAGS = 17,     // u8
    NVP_SHAPER_RESERVED = 18,  // 14 bytes
    NVP_SHAPER_MIN_KBIT = 64,
    NVP_SHAPER_PER_SUBSCRIBER = 1,
    NVP_SHAPER_PER_APP = 2,
    NVP_SHAPER_PER_FLOW = 128,  // alone
};

// CLASSIFIERS record (version 6 and later).
enum {
    NVP_CLASSIFIER_NAME_STR_ID = 0,
    NVP_CLASSIFIER_MODE = 4,  // u8
    NVP_CLASSIFIER_FLAGS = 5,
    NVP_CLASSIFIER_VALUE_COUNT = 6,  // u16
    NVP_CLASSIFIER_VALUE_START = 8,
    NVP_CLASSIFIER_RESERVED = 12,
    NVP_CLASSIFIER_MODE_FIRST = 1,
    NVP_CLASSIFIER_MODE_LATEST = 2,
};

// CLASSIFIER_VALUES record (version 6 and later).
enum {
    NVP_CVALUE_NAME_STR_ID = 0,
    NVP_CVALUE_CLASSIFIER_INDEX = 4,
    NVP_CVALUE_CONDITION_START = 8,
    NVP_CVALUE_CONDITION_COUNT = 12,
    NVP_CVALUE_CONDITION_ROOT = 16,
    NVP_CVALUE_RESERVED = 20,
};

// MAPS record (version 8 and later).
enum {
    NVP_MAP_NAME_STR_ID = 0,
    NVP_MAP_FILE_STR_ID = 4,
    NVP_MAP_KEY_KIND = 8,  // u8
    NVP_MAP_RESERVED = 9,  // 3 bytes
    NVP_MAP_CAPACITY = 12,
    NVP_MAP_NAME_MAX = 31,
    NVP_MAP_KEY_IP = 1,
    NVP_MAP_KEY_MAC = 2,
    NVP_MAP_KEY_URL = 3,
};

// SCORES record (version 9 and later).
enum {
    NVP_SCORE_NAME_STR_ID = 0,
    NVP_SCORE_TITLE_STR_ID = 4,
    NVP_SCORE_SCALE_MIN = 8,   // u8
    NVP_SCORE_SCALE_MAX = 9,   // u8
    NVP_SCORE_BAND_COUNT = 10, // u8
    NVP_SCORE_EVICTION = 11,   // u8
    NVP_SCORE_WINDOW_SECONDS = 12,
    NVP_SCORE_CAPACITY = 16,
    NVP_SCORE_PER_FIELD = 20,      // u8
    NVP_SCORE_PER_KEY_TYPE = 21,   // u8
    NVP_SCORE_PER_KEY_BYTES = 22,  // u16
    NVP_SCORE_TERM_START = 24,
    NVP_SCORE_TERM_COUNT = 28,  // u16
    NVP_SCORE_RESERVED_30 = 30,
    NVP_SCORE_BAND_THRESHOLD = 32,  // 10 x u32
    NVP_SCORE_BAND_RATING = 72,     // 10 x u8
    NVP_SCORE_RESERVED_82 = 82,     // 14 bytes
    NVP_SCORE_EVICTION_LRU_SAMPLE_K = 1,
    NVP_SCORE_SCALE_TOP = 10,
    NVP_SCORE_WINDOW_MIN = 60,
    NVP_SCORE_WINDOW_MAX = 604800,
    NVP_SCORE_CAPACITY_MIN = 256,
    NVP_SCORE_CAPACITY_MAX = 65536,
    NVP_TITLE_MAX = 63,  // score titles and term labels
};

// SCORE_TERMS record (version 9 and later).
enum {
    NVP_TERM_NAME_STR_ID = 0,
    NVP_TERM_LABEL_STR_ID = 4,
    NVP_TERM_SCORE_INDEX = 8,
    NVP_TERM_MEASURE = 12,         // u8
    NVP_TERM_DISTINCT_FIELD = 13,  // u8
    NVP_TERM_DISTINCT_LIMIT = 14,  // u16, 1..128 for distinct
    NVP_TERM_WINDOW_SECONDS = 16,
    NVP_TERM_WEIGHT = 20,
    NVP_TERM_MAX = 24,
    NVP_TERM_CONDITION_START = 28,
    NVP_TERM_CONDITION_COUNT = 32,
    NVP_TERM_CONDITION_ROOT = 36,
    NVP_TERM_RESERVED = 40,  // 8 bytes
    NVP_MEASURE_COUNT = 1,
    NVP_MEASURE_WINDOWS = 2,
    NVP_MEASURE_DISTINCT = 3,
    NVP_TERM_DISTINCT_LIMIT_MAX = 128,
    NVP_TERM_WINDOWS_MAX = 512,
};

// Names of RELABELS, CHAINS, RULES, SHAPERS, CLASSIFIERS, CLASSIFIER_VALUES, SCORES and
// SCORE_TERMS: 1..31 bytes without line feed, carriage return, '"' or '\'.
enum { NVP_NAME_MAX = 31 };

// Field codes of condition leaves.
enum {
    NVP_FIELD_APP = 1,
    NVP_FIELD_BASE_APP = 2,
    NVP_FIELD_SRC_IP = 3,
    NVP_FIELD_DST_IP = 4,
    NVP_FIELD_SRC_PORT = 5,
    NVP_FIELD_DST_PORT = 6,
    NVP_FIELD_PROTO = 7,
    NVP_FIELD_HOSTNAME = 8,
    NVP_FIELD_SUBSCRIBER_ID = 9,
    NVP_FIELD_SNI = 10,
    NVP_FIELD_JA4 = 11,
    NVP_FIELD_GEO_ENDPOINT = 12,
    NVP_FIELD_GEO_COUNTRY = 13,
    NVP_FIELD_GEO_CONTINENT = 14,
    NVP_FIELD_GEO_AS_NUMBER = 15,
    NVP_FIELD_GEO_DB_BUILD = 16,
    NVP_FIELD_CLASSIFIER = 17,
    NVP_FIELD_APP_CATEGORY = 18,
    NVP_FIELD_APP_VENDOR = 19,
    NVP_FIELD_LAST = 19,
};

// Operator codes.
enum {
    NVP_OP_EQ = 1,
    NVP_OP_NE = 2,
    NVP_OP_GT = 3,
    NVP_OP_GE = 4,
    NVP_OP_LT = 5,
    NVP_OP_LE = 6,
    NVP_OP_CONTAINS = 7,
    NVP_OP_PREFIX = 8,
    NVP_OP_SUFFIX = 9,
    NVP_OP_CIDR = 10,
    NVP_OP_DOMAIN = 11,
    NVP_OP_MAP_HAS = 12,
    NVP_OP_MAP_NOT_HAS = 13,
    NVP_OP_LAST = 13,
};

// Value kinds.
enum {
    NVP_VK_APP_SLUG = 1,         // payload: u32 str_id, non-empty
    NVP_VK_CUSTOMER_APP_ID = 2,  // payload: u16 app id naming an APPS record
    NVP_VK_IPV4_ADDRESS = 3,     // payload: 4 bytes, network order
    NVP_VK_IPV6_ADDRESS = 4,     // payload: 16 bytes
    NVP_VK_IPV4_CIDR = 5,        // payload: 4 bytes masked; auxiliary byte 20: 0..32
    NVP_VK_IPV6_CIDR = 6,        // payload: 16 bytes masked; auxiliary byte 20: 0..128
    NVP_VK_PORT = 7,             // payload: u16
    NVP_VK_PROTOCOL = 8,         // payload: u16, at most 255
    NVP_VK_HOSTNAME = 9,         // payload: u32 str_id, at most 255 bytes
    NVP_VK_MAC = 10,             // payload: 6 bytes
    NVP_VK_TEXT = 11,            // payload: u32 str_id
    NVP_VK_U32 = 12,             // payload: u32
    NVP_VK_CLASSIFIER_VALUE = 13,  // payload: u32 CLASSIFIER_VALUES index
    NVP_VK_CATEGORY_SLUG = 14,   // payload: u32 str_id, non-empty
    NVP_VK_MAP_REF = 15,         // payload: u32 MAPS index
    NVP_VK_LAST = 15,
    NVP_HOSTNAME_MAX = 255,
};

// What a format version knows.
typedef struct nvp_version_rules {
    uint8_t last_code;           // highest known section code
    uint8_t highest_field;
    uint8_t highest_op;
    uint8_t highest_value_kind;
} nvp_version_rules;

// The rules of versions 1..9; null for any other version.
const nvp_version_rules *nvp_version_rules_of(uint32_t version);

// The version that introduced a section code (1 for codes 1..8); 0 for codes outside 1..14.
uint32_t nvp_section_since(uint32_t code);

// Whether a known section may be left out of a file of that version: the classifier pair
// from 7, MAPS from 9, the score pair from 9.
bool nvp_section_optional(uint32_t code, uint32_t version);

// The record width of a typed table (codes 2..14) in a file of that version; 0 otherwise.
uint32_t nvp_record_bytes(uint32_t code, uint32_t version);

// The key type and key width of a scope field (codes 1..16 and 19); false for any other code.
bool nvp_scope_key(uint32_t field, uint8_t *key_type, uint16_t *key_bytes);

// The bytes one tracked key needs for one score term: 480 for count, 12 * distinct_limit for
// distinct, for windows ((score_window / term_window + 63) / 8 rounded down to 8) + 8; 0 for
// an unknown measure or a windows term without a window.
uint64_t nvp_score_term_cell_bytes(uint32_t measure, uint32_t score_window_seconds,
                                   uint32_t term_window_seconds, uint32_t distinct_limit);

// Codes of names as the encoder reads them ("flow.protocol" is field 7, "app_id" value kind
// 2); 0 for an unknown name.
uint32_t nvp_field_code(const char *name, size_t length);
uint32_t nvp_op_code(const char *name, size_t length);
uint32_t nvp_value_kind_code(const char *name, size_t length);
uint32_t nvp_measure_code(const char *name, size_t length);

// CRC-32C (Castagnoli) of the range; 0 when data is null.
uint32_t nv_nvpolicy_crc32c(const void *data, size_t length);
// CRC-32C over the first 256 bytes with bytes 48..51 taken as zero; 0 when data is null or
// length is below 256.
uint32_t nv_nvpolicy_header_crc32c(const void *data, size_t length);
// FNV-1a 64 over length bytes with bytes 16..23 and 48..51 taken as zero; 0 when data is null
// or length is below 256.
uint64_t nv_nvpolicy_content_fnv1a64(const void *data, size_t length);
// The section's name; "" for 0 and "UNKNOWN" above 14.
const char *nv_nvpolicy_section_name(uint32_t code);

// Names of field codes 1..19, operators 1..13, value kinds 1..15 and measures 1..3; null for
// any other code.
const char *nrc_nvpc_field_name(uint32_t code);
const char *nrc_nvpc_op_name(uint32_t code);
const char *nrc_nvpc_value_name(uint32_t kind);
const char *nrc_nvpc_score_measure_name(uint32_t measure);

#ifdef __cplusplus
}
#endif
