#pragma once

/*
 * The carry-over file's bytes: little-endian throughout, a 104-byte header, 56-byte flow
 * records, a name-offset table and a name area. Building and checking are pure functions over
 * bytes, so the check can be fuzzed.
 */

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace carryover {

constexpr char kMagic[8] = {'N', 'V', 'C', 'A', 'R', 'R', 'Y', '\0'};
constexpr size_t kHeaderBytes = 104;
constexpr size_t kRecordBytes = 56;
constexpr uint32_t kVersion = 1;
constexpr uint32_t kMaxRecords = 1048576;
constexpr uint32_t kMaxNameArea = 4194304;
constexpr size_t kMaxFileBytes = kHeaderBytes + kRecordBytes * kMaxRecords + 4ull * 2 * kMaxRecords + kMaxNameArea;
constexpr size_t kBootIdBytes = 64;
constexpr size_t kMaxNameLength = 47;
constexpr uint32_t kNoName = 0xFFFFFFFFu;
constexpr size_t kChecksumOffset = 96;

struct record {
    uint8_t kind;
    uint8_t version;
    uint8_t confirmed;
    uint16_t client_port;
    uint16_t server_port;
    uint8_t client_addr[16];
    uint8_t server_addr[16];
    uint32_t base_name; /* name index, or kNoName */
    uint32_t app_name;
    uint64_t duration_ms;
};

struct header {
    uint32_t records;
    uint32_t names;
    uint32_t name_area;
    uint64_t saved_ms;
    char boot_id[kBootIdBytes];
};

/* 64-bit FNV-1a over the image with the checksum field read as zero. */
uint64_t checksum(const uint8_t *bytes, size_t length);

/* The whole file for records that refer to names (sorted, distinct, 1 to 47 bytes). */
std::vector<uint8_t> build(const std::vector<record> &records, const std::vector<std::string> &names,
                           uint64_t saved_ms, const char *boot_id);

/* Every rule of the format: sizes, checksum, name order and lengths, record fields. */
bool image_valid(const uint8_t *bytes, size_t length);

/* Of a valid image. */
header read_header(const uint8_t *bytes);
record read_record(const uint8_t *bytes, uint32_t index);
/* The name numbered index of a valid image: a NUL-terminated text inside the image. */
const char *name_at(const uint8_t *bytes, uint32_t index);

} /* namespace carryover */
