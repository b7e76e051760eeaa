#include "signatures/framing.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <array>

const a9_section a9_sections[A9_SECTION_COUNT] = {
    {A9_STRING_POOL, "STRING_POOL", A9_KIND_POOL, 0, true, false},
    {A9_APP_TABLE, "APP_TABLE", A9_KIND_TABLE, 48, true, false},
    {A9_CAPTURE_NAMES, "CAPTURE_NAMES", A9_KIND_TABLE, 8, true, false},
    {A9_BLOB_POOL, "BLOB_POOL", A9_KIND_POOL, 0, true, false},
    {A9_U32_POOL, "U32_POOL", A9_KIND_TABLE, 4, true, false},
    {A9_U64_POOL, "U64_POOL", A9_KIND_TABLE, 8, true, false},
    {A9_MANIFEST, "MANIFEST", A9_KIND_TABLE, 128, true, false},
    {A9_CATEGORIES, "CATEGORIES", A9_KIND_TABLE, 40, true, false},
    {A9_METADATA_NODES, "METADATA_NODES", A9_KIND_TABLE, 24, true, false},
    {A9_METADATA_EDGES, "METADATA_EDGES", A9_KIND_TABLE, 16, true, false},
    {A9_CLASSIFIERS, "CLASSIFIERS", A9_KIND_TABLE, 32, true, false},
    {A9_CLASSIFIER_ENTRIES, "CLASSIFIER_ENTRIES", A9_KIND_TABLE, 40, true, false},
    {A9_SHARD_DIRECTORY, "SHARD_DIRECTORY", A9_KIND_TABLE, 96, true, false},
    {A9_AC_DOUBLE_ARRAY, "AC_DOUBLE_ARRAY", A9_KIND_TABLE, 24, true, false},
    {A9_AC_OUTPUT_TABLE, "AC_OUTPUT_TABLE", A9_KIND_TABLE, 8, true, false},
    {A9_AC_PATTERN_META, "AC_PATTERN_META", A9_KIND_TABLE, 32, true, false},
    {A9_HOST_TRIE, "HOST_TRIE", A9_KIND_TABLE, 24, true, false},
    {A9_HOST_LEAF_TABLE, "HOST_LEAF_TABLE", A9_KIND_TABLE, 16, true, false},
    {A9_PROGRAMS, "PROGRAMS", A9_KIND_TABLE, 88, true, false},
    {A9_PROBES, "PROBES", A9_KIND_TABLE, 48, true, false},
    {A9_SEQUENCE_STEPS, "SEQUENCE_STEPS", A9_KIND_TABLE, 48, true, false},
    {A9_TESTS, "TESTS", A9_KIND_TABLE, 48, true, false},
    {A9_CAPTURE_SPECS, "CAPTURE_SPECS", A9_KIND_TABLE, 16, true, false},
    {A9_CAPTURE_EQUAL, "CAPTURE_EQUAL", A9_KIND_TABLE, 16, true, false},
    {A9_ANCHOR_STEPS, "ANCHOR_STEPS", A9_KIND_TABLE, 32, true, false},
    {A9_FIELD_EXPRS, "FIELD_EXPRS", A9_KIND_TABLE, 48, true, false},
    {A9_FIELD_VALUES, "FIELD_VALUES", A9_KIND_TABLE, 16, true, false},
    {A9_MANIFEST_JSON, "MANIFEST_JSON", A9_KIND_JSON, 0, false, true},
    {A9_SOURCE_INDEX, "SOURCE_INDEX", A9_KIND_TABLE, 32, false, false},
    {A9_PUBLIC_SUFFIX_LIST, "PUBLIC_SUFFIX_LIST", A9_KIND_TEXT, 0, false, false},
    {A9_FIELD_CATALOG, "FIELD_CATALOG", A9_KIND_TABLE, 48, true, false},
    {A9_FIELD_REQUIREMENTS, "FIELD_REQUIREMENTS", A9_KIND_TABLE, 40, true, false},
    {A9_FIELD_ACCESS_PLAN, "FIELD_ACCESS_PLAN", A9_KIND_TABLE, 16, true, false},
    {A9_KV_TABLES, "KV_TABLES", A9_KIND_TABLE, 96, true, false},
    {A9_KV_OPS, "KV_OPS", A9_KIND_TABLE, 40, true, false},
    {A9_FLOW_EFFECTS, "FLOW_EFFECTS", A9_KIND_TABLE, 48, true, false},
    {A9_FLOW_RELABELS, "FLOW_RELABELS", A9_KIND_TABLE, 48, true, false},
    {A9_FIELD_PRODUCERS, "FIELD_PRODUCERS", A9_KIND_TABLE, 24, true, false},
    {A9_REQUIREMENT_FIELDS, "REQUIREMENT_FIELDS", A9_KIND_TABLE, 32, true, false},
    {A9_KV_FIELDS, "KV_FIELDS", A9_KIND_TABLE, 16, true, false},
    {A9_KV_OPERANDS, "KV_OPERANDS", A9_KIND_TABLE, 32, true, false},
    {A9_PADDING, "PADDING", A9_KIND_RESERVED, 0, false, true},
    {A9_END_OF_TABLE, "END_OF_TABLE", A9_KIND_RESERVED, 0, false, true},
};

const a9_section *nrc_abi9_section_info(uint32_t code) {
    size_t lo = 0, hi = A9_SECTION_COUNT;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (a9_sections[mid].code == code) return &a9_sections[mid];
        if (a9_sections[mid].code < code) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

namespace {

// Slicing-by-8 tables: table[k][b] is the CRC of byte b followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> make_crc_tables() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        t[0][b] = c;
    }
    for (uint32_t b = 0; b < 256; ++b)
        for (int k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xff];
    return t;
}

constexpr auto kCrc = make_crc_tables();

void record(nrc_diag *diag, const char *code, const char *format, va_list args) {
    if (!diag || nrc_diag_has_error(diag) || diag->code) return;
    char *message = nullptr;
    if (vasprintf(&message, format, args) < 0) {
        nrc_diag_set(diag, nullptr, 0, 0, "E_INTERNAL", "abi9: out of memory");
        return;
    }
    nrc_diag_set(diag, nullptr, 0, 0, code, message);
    free(message);
    if (!diag->message) diag->code = "E_INTERNAL";
}

}  // namespace

uint32_t nvsg_abi9_crc32c(const void *bytes, size_t length) {
    if (length == 0) return 0;
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    uint32_t crc = 0xFFFFFFFFu;
    while (length >= 8) {
        uint32_t lo = crc ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                             static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
        crc = kCrc[7][lo & 0xff] ^ kCrc[6][(lo >> 8) & 0xff] ^ kCrc[5][(lo >> 16) & 0xff] ^
              kCrc[4][lo >> 24] ^ kCrc[3][p[4]] ^ kCrc[2][p[5]] ^ kCrc[1][p[6]] ^ kCrc[0][p[7]];
        p += 8;
        length -= 8;
    }
    while (length-- > 0) crc = (crc >> 8) ^ kCrc[0][(crc ^ *p++) & 0xff];
    return ~crc;
}

uint64_t nvsg_abi9_fnv1a64(const void *bytes, size_t length) {
    return nvsg_abi9_fnv1a64_continue(0xcbf29ce484222325ull, bytes, length);
}

uint64_t nvsg_abi9_fnv1a64_continue(uint64_t h, const void *bytes, size_t length) {
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; i < length; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

bool nrc_abi9_place(size_t count, const uint64_t *sizes, uint64_t *offsets, uint64_t *file_size) {
    auto round_up = [](uint64_t v, uint64_t *out) {
        if (v > UINT64_MAX - (A9_ALIGN - 1)) return false;
        *out = (v + A9_ALIGN - 1) & ~uint64_t{A9_ALIGN - 1};
        return true;
    };
    if (count > (UINT64_MAX - A9_HEADER_BYTES) / A9_DIR_ENTRY_BYTES) return false;
    uint64_t cursor;
    if (!round_up(A9_HEADER_BYTES + uint64_t{A9_DIR_ENTRY_BYTES} * count, &cursor)) return false;
    for (size_t i = 0; i < count; ++i) {
        offsets[i] = cursor;
        if (sizes[i] > UINT64_MAX - cursor || !round_up(cursor + sizes[i], &cursor)) return false;
    }
    *file_size = cursor;
    return true;
}

void nrc_abi9_error(nrc_diag *diag, const char *format, ...) {
    va_list args;
    va_start(args, format);
    record(diag, "E_ABI9", format, args);
    va_end(args);
}

void nrc_abi9_internal(nrc_diag *diag, const char *format, ...) {
    va_list args;
    va_start(args, format);
    record(diag, "E_INTERNAL", format, args);
    va_end(args);
}
