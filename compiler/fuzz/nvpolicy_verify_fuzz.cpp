// Arbitrary bytes through the compiled policy verifier, twice: as they come, and with their
// payload CRCs, content hash and header CRC repaired so that mutations reach the table,
// string and cross-reference passes. The verifier must never read outside the buffer, must
// return a known code, and must describe every fault with a terminated message, a section and
// field name, and an offset inside the buffer (a short file's length fault excepted).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "signatures/le_bytes.h"
#include "verify/nvpolicy_verify.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void verify(const uint8_t *data, size_t size) {
    nv_nvpolicy_verify_report report;
    std::memset(&report, 0, sizeof report);
    int code = nv_nvpolicy_verify(data, size, &report);
    check(code >= NVP_OK && code <= NVP_CROSS_REFERENCE);
    check(nv_nvpolicy_verify(data, size, nullptr) == code);
    if (code == NVP_OK) {
        check(!report.has_fault);
    } else {
        check(report.has_fault && report.code == code);
        check(std::memchr(report.message, 0, sizeof report.message) != nullptr && report.message[0] != 0);
        check(report.section_name != nullptr && report.field != nullptr && report.field[0] != 0);
        check(code == NVP_FILE_SIZE || report.offset < size);
    }
    for (uint32_t version = 1; version <= 9; ++version) {
        int other = nv_nvpolicy_verify_format(data, size, version, nullptr);
        check(other >= NVP_OK && other <= NVP_CROSS_REFERENCE);
    }
}

// Recomputes every checksum a writer fills in, in a writer's order.
void repair(std::vector<uint8_t> &file) {
    uint8_t *d = file.data();
    size_t n = file.size();
    uint64_t sections = nrc_le_get_u16(d + NVP_H_SECTION_COUNT);
    for (uint64_t i = 0; i < sections && NVP_DIR_OFFSET + 32 * (i + 1) <= n; ++i) {
        uint8_t *e = d + NVP_DIR_OFFSET + 32 * i;
        uint64_t offset = nrc_le_get_u64(e + NVP_D_FILE_OFFSET);
        uint64_t length = nrc_le_get_u64(e + NVP_D_PAYLOAD_SIZE);
        if (offset <= n && length <= n - offset) nrc_le_put_u32(e + NVP_D_PAYLOAD_CRC32C, nv_nvpolicy_crc32c(d + offset, length));
    }
    nrc_le_put_u32(d + NVP_H_HEADER_CRC32C, 0);
    nrc_le_put_u64(d + NVP_H_CONTENT_FNV1A64, nv_nvpolicy_content_fnv1a64(d, n));
    nrc_le_put_u32(d + NVP_H_HEADER_CRC32C, nv_nvpolicy_header_crc32c(d, n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A private copy with nothing after it, so any read past the end is caught.
    std::vector<uint8_t> copy(data, data + size);
    verify(copy.data(), copy.size());
    if (size >= NVP_FILE_MIN && size <= NVP_FILE_MAX) {
        copy.shrink_to_fit();
        repair(copy);
        verify(copy.data(), copy.size());
    }
    return 0;
}
