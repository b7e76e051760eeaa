#include "verify/nvpolicy_format.h"

#include <string.h>

#include "signatures/framing.h"

namespace {

const nvp_version_rules kVersions[NVP_VERSION_MAX] = {
    {8, 11, 11, 11},  // 1
    {8, 11, 11, 11},  // 2
    {8, 16, 11, 12},  // 3
    {9, 16, 11, 12},  // 4
    {9, 16, 11, 12},  // 5
    {11, 17, 11, 13}, // 6
    {11, 18, 11, 14}, // 7
    {12, 18, 13, 15}, // 8
    {14, 19, 13, 15}, // 9
};

const char *const kSectionNames[NVP_SEC_LAST + 1] = {
    "",       "STRING_POOL", "APPS",        "RELABELS",          "CHAINS", "RULES",  "CONDITIONS", "VALUES",
    "SCHEDULES", "SHAPERS",  "CLASSIFIERS", "CLASSIFIER_VALUES", "MAPS",   "SCORES", "SCORE_TERMS",
};

const uint8_t kSectionSince[NVP_SEC_LAST + 1] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 4, 6, 6, 8, 9, 9};

const uint16_t kRecordBytes[NVP_SEC_LAST + 1] = {
    0,
    0,
    NVP_APPS_BYTES,
    NVP_RELABELS_BYTES,
    NVP_CHAINS_BYTES,
    NVP_RULES_BYTES,
    NVP_CONDITIONS_BYTES,
    NVP_VALUES_BYTES,
    NVP_SCHEDULES_BYTES,
    NVP_SHAPERS_BYTES,
    NVP_CLASSIFIERS_BYTES,
    NVP_CLASSIFIER_VALUES_BYTES,
    NVP_MAPS_BYTES,
    NVP_SCORES_BYTES,
    NVP_SCORE_TERMS_BYTES,
};

const char *const kFieldNames[NVP_FIELD_LAST + 1] = {
    nullptr,
    "flow.app",
    "flow.base_app",
    "flow.src_ip",
    "flow.dst_ip",
    "flow.src_port",
    "flow.dst_port",
    "flow.proto",
    "flow.hostname",
    "flow.subscriber_id",
    "flow.inspection.sni",
    "flow.inspection.ja4",
    "flow.geo.endpoint",
    "flow.geo.country_iso_code",
    "flow.geo.continent_code",
    "flow.geo.as_number",
    "flow.geo.db_build",
    "flow.classifier",
    "flow.app_category",
    "flow.app_vendor",
};

// Key type and width of each field as a score scope; type 0 is not a scope field.
const struct {
    uint8_t type;
    uint16_t bytes;
} kScopeKeys[NVP_FIELD_LAST + 1] = {
    {0, 0},   {2, 2},   {2, 2},   {10, 16}, {10, 16}, {2, 2},   {2, 2},   {1, 1},   {8, 255}, {9, 6},
    {8, 255}, {8, 255}, {8, 255}, {8, 255}, {8, 255}, {3, 4},   {3, 4},   {0, 0},   {0, 0},   {8, 255},
};

const char *const kOpNames[NVP_OP_LAST + 1] = {
    nullptr, "eq", "ne", "gt", "ge", "lt", "le", "contains", "prefix", "suffix", "cidr", "domain", "map_has",
    "map_not_has",
};

const char *const kValueNames[NVP_VK_LAST + 1] = {
    nullptr,  "app_slug", "customer_app_id", "ipv4_address", "ipv6_address", "ipv4_cidr",        "ipv6_cidr",
    "port",   "protocol", "hostname",        "mac",          "text",         "u32",              "classifier_value",
    "category_slug", "map_ref",
};

const char *const kMeasureNames[4] = {nullptr, "count", "windows", "distinct"};

uint32_t find(const char *const *names, uint32_t last, const char *name, size_t length) {
    if (!name) return 0;
    for (uint32_t code = 1; code <= last; ++code)
        if (strlen(names[code]) == length && memcmp(names[code], name, length) == 0) return code;
    return 0;
}

bool same(const char *name, size_t length, const char *text) {
    return name && strlen(text) == length && memcmp(name, text, length) == 0;
}

}  // namespace

const nvp_version_rules *nvp_version_rules_of(uint32_t version) {
    if (version < NVP_VERSION_MIN || version > NVP_VERSION_MAX) return nullptr;
    return &kVersions[version - 1];
}

uint32_t nvp_section_since(uint32_t code) { return code <= NVP_SEC_LAST ? kSectionSince[code] : 0; }

bool nvp_section_optional(uint32_t code, uint32_t version) {
    switch (code) {
        case NVP_SEC_CLASSIFIERS:
        case NVP_SEC_CLASSIFIER_VALUES: return version >= 7;
        case NVP_SEC_MAPS:
        case NVP_SEC_SCORES:
        case NVP_SEC_SCORE_TERMS: return version >= 9;
        default: return false;
    }
}

uint32_t nvp_record_bytes(uint32_t code, uint32_t version) {
    if (code < NVP_SEC_APPS || code > NVP_SEC_LAST) return 0;
    if (code == NVP_SEC_RULES && version == 1) return NVP_RULES_V1_BYTES;
    return kRecordBytes[code];
}

bool nvp_scope_key(uint32_t field, uint8_t *key_type, uint16_t *key_bytes) {
    if (field > NVP_FIELD_LAST || kScopeKeys[field].type == 0) return false;
    if (key_type) *key_type = kScopeKeys[field].type;
    if (key_bytes) *key_bytes = kScopeKeys[field].bytes;
    return true;
}

uint64_t nvp_score_term_cell_bytes(uint32_t measure, uint32_t score_window_seconds,
                                   uint32_t term_window_seconds, uint32_t distinct_limit) {
    switch (measure) {
        case NVP_MEASURE_COUNT: return 480;
        case NVP_MEASURE_DISTINCT: return 12ull * distinct_limit;
        case NVP_MEASURE_WINDOWS: {
            if (term_window_seconds == 0) return 0;
            uint64_t windows = score_window_seconds / term_window_seconds;
            return (((windows + 63) / 8) & ~uint64_t{7}) + 8;
        }
        default: return 0;
    }
}

uint32_t nvp_field_code(const char *name, size_t length) {
    if (same(name, length, "flow.protocol")) return NVP_FIELD_PROTO;
    return find(kFieldNames, NVP_FIELD_LAST, name, length);
}

uint32_t nvp_op_code(const char *name, size_t length) { return find(kOpNames, NVP_OP_LAST, name, length); }

uint32_t nvp_value_kind_code(const char *name, size_t length) {
    if (same(name, length, "app_id")) return NVP_VK_CUSTOMER_APP_ID;
    return find(kValueNames, NVP_VK_LAST, name, length);
}

uint32_t nvp_measure_code(const char *name, size_t length) { return find(kMeasureNames, 3, name, length); }

uint32_t nv_nvpolicy_crc32c(const void *data, size_t length) {
    if (!data) return 0;
    return nvsg_abi9_crc32c(data, length);
}

uint32_t nv_nvpolicy_header_crc32c(const void *data, size_t length) {
    if (!data || length < NVP_HEADER_BYTES) return 0;
    uint8_t header[NVP_HEADER_BYTES];
    memcpy(header, data, sizeof header);
    memset(header + NVP_H_HEADER_CRC32C, 0, 4);
    return nvsg_abi9_crc32c(header, sizeof header);
}

uint64_t nv_nvpolicy_content_fnv1a64(const void *data, size_t length) {
    if (!data || length < NVP_HEADER_BYTES) return 0;
    uint8_t header[NVP_HEADER_BYTES];
    memcpy(header, data, sizeof header);
    memset(header + NVP_H_CONTENT_FNV1A64, 0, 8);
    memset(header + NVP_H_HEADER_CRC32C, 0, 4);
    uint64_t hash = nvsg_abi9_fnv1a64(header, sizeof header);
    return nvsg_abi9_fnv1a64_continue(hash, static_cast<const uint8_t *>(data) + NVP_HEADER_BYTES,
                                      length - NVP_HEADER_BYTES);
}

const char *nv_nvpolicy_section_name(uint32_t code) { return code <= NVP_SEC_LAST ? kSectionNames[code] : "UNKNOWN"; }

const char *nrc_nvpc_field_name(uint32_t code) { return code <= NVP_FIELD_LAST ? kFieldNames[code] : nullptr; }

const char *nrc_nvpc_op_name(uint32_t code) { return code <= NVP_OP_LAST ? kOpNames[code] : nullptr; }

const char *nrc_nvpc_value_name(uint32_t kind) { return kind <= NVP_VK_LAST ? kValueNames[kind] : nullptr; }

const char *nrc_nvpc_score_measure_name(uint32_t measure) { return measure <= 3 ? kMeasureNames[measure] : nullptr; }
