#include "flow/carryover_image.h"

#include <cstring>

namespace carryover {

namespace {

void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t *p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}
uint64_t get64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

size_t records_offset() { return kHeaderBytes; }
size_t offsets_offset(uint32_t records) { return kHeaderBytes + kRecordBytes * records; }
size_t area_offset(uint32_t records, uint32_t names) { return offsets_offset(records) + 4ull * names; }

bool names_valid(const uint8_t *bytes, uint32_t records, uint32_t names, uint32_t area_size) {
    const uint8_t *offsets = bytes + offsets_offset(records);
    const char *area = reinterpret_cast<const char *>(bytes + area_offset(records, names));
    const char *previous = nullptr;
    for (uint32_t i = 0; i < names; i++) {
        const uint32_t offset = get32(offsets + 4ull * i);
        if (offset >= area_size) return false;
        const void *end = std::memchr(area + offset, '\0', area_size - offset);
        if (end == nullptr) return false;
        const size_t length = static_cast<const char *>(end) - (area + offset);
        if (length < 1 || length > kMaxNameLength) return false;
        if (previous != nullptr && std::strcmp(area + offset, previous) <= 0) return false;
        previous = area + offset;
    }
    return true;
}

bool records_valid(const uint8_t *bytes, uint32_t records, uint32_t names) {
    for (uint32_t i = 0; i < records; i++) {
        const uint8_t *r = bytes + records_offset() + kRecordBytes * i;
        if (r[0] != 1 && r[0] != 2 && r[0] != 4) return false;
        if (r[1] != 4 && r[1] != 6) return false;
        if (r[2] > 1) return false;
        const uint32_t base = get32(r + 40);
        if (get32(r + 44) >= names || (base >= names && base != kNoName)) return false;
    }
    return true;
}

} /* namespace */

uint64_t checksum(const uint8_t *bytes, size_t length) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < length; i++) {
        const uint8_t b = i >= kChecksumOffset && i < kChecksumOffset + 8 ? 0 : bytes[i];
        h = (h ^ b) * 0x100000001B3ull;
    }
    return h;
}

std::vector<uint8_t> build(const std::vector<record> &records, const std::vector<std::string> &names,
                           uint64_t saved_ms, const char *boot_id) {
    size_t area = 0;
    for (const std::string &n : names) area += n.size() + 1;
    const uint32_t f = static_cast<uint32_t>(records.size());
    const uint32_t n = static_cast<uint32_t>(names.size());
    std::vector<uint8_t> out(area_offset(f, n) + area, 0);
    uint8_t *p = out.data();
    std::memcpy(p, kMagic, sizeof kMagic);
    put32(p + 8, kVersion);
    put32(p + 12, f);
    put32(p + 16, n);
    put32(p + 20, static_cast<uint32_t>(area));
    put64(p + 24, saved_ms);
    std::strncpy(reinterpret_cast<char *>(p + 32), boot_id, kBootIdBytes - 1);
    for (uint32_t i = 0; i < f; i++) {
        const record &r = records[i];
        uint8_t *q = p + records_offset() + kRecordBytes * i;
        q[0] = r.kind;
        q[1] = r.version;
        q[2] = r.confirmed;
        put16(q + 4, r.client_port);
        put16(q + 6, r.server_port);
        std::memcpy(q + 8, r.client_addr, 16);
        std::memcpy(q + 24, r.server_addr, 16);
        put32(q + 40, r.base_name);
        put32(q + 44, r.app_name);
        put64(q + 48, r.duration_ms);
    }
    uint32_t offset = 0;
    uint8_t *names_at = p + area_offset(f, n);
    for (uint32_t i = 0; i < n; i++) {
        put32(p + offsets_offset(f) + 4ull * i, offset);
        std::memcpy(names_at + offset, names[i].data(), names[i].size());
        offset += static_cast<uint32_t>(names[i].size() + 1);
    }
    put64(p + kChecksumOffset, checksum(p, out.size()));
    return out;
}

bool image_valid(const uint8_t *bytes, size_t length) {
    if (bytes == nullptr || length < kHeaderBytes) return false;
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0 || get32(bytes + 8) != kVersion) return false;
    const uint32_t f = get32(bytes + 12), n = get32(bytes + 16), s = get32(bytes + 20);
    if (f > kMaxRecords || n > 2ull * f || s > kMaxNameArea) return false;
    if (std::memchr(bytes + 32, '\0', kBootIdBytes) == nullptr) return false;
    if (length != area_offset(f, n) + s) return false;
    if (get64(bytes + kChecksumOffset) != checksum(bytes, length)) return false;
    return names_valid(bytes, f, n, s) && records_valid(bytes, f, n);
}

header read_header(const uint8_t *bytes) {
    header h{};
    h.records = get32(bytes + 12);
    h.names = get32(bytes + 16);
    h.name_area = get32(bytes + 20);
    h.saved_ms = get64(bytes + 24);
    std::memcpy(h.boot_id, bytes + 32, kBootIdBytes);
    return h;
}

record read_record(const uint8_t *bytes, uint32_t index) {
    const uint8_t *q = bytes + records_offset() + kRecordBytes * index;
    record r{};
    r.kind = q[0];
    r.version = q[1];
    r.confirmed = q[2];
    r.client_port = get16(q + 4);
    r.server_port = get16(q + 6);
    std::memcpy(r.client_addr, q + 8, 16);
    std::memcpy(r.server_addr, q + 24, 16);
    r.base_name = get32(q + 40);
    r.app_name = get32(q + 44);
    r.duration_ms = get64(q + 48);
    return r;
}

const char *name_at(const uint8_t *bytes, uint32_t index) {
    const uint32_t f = get32(bytes + 12), n = get32(bytes + 16);
    return reinterpret_cast<const char *>(bytes + area_offset(f, n) + get32(bytes + offsets_offset(f) + 4ull * index));
}

} /* namespace carryover */
