// Entry points, fault recording, and the header, directory and content-hash passes.
#include "verify/nvpolicy_verify.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "verify/nvpolicy_verify_state.h"

namespace nvp {

namespace {

void keep(State &s, int code, uint32_t section, const char *section_name, int64_t record, const char *field,
          uint64_t offset, const char *format, va_list args) {
    if (s.fault.held && offset >= s.fault.offset) return;
    Fault &f = s.fault;
    f.held = true;
    f.code = code;
    f.section = section;
    f.section_name = section_name;
    f.record = record;
    f.field = field;
    f.offset = offset;
    vsnprintf(f.message, sizeof f.message, format, args);
}

}  // namespace

void offer(State &s, int code, uint32_t section, const char *section_name, int64_t record, const char *field,
           uint64_t offset, const char *format, ...) {
    va_list args;
    va_start(args, format);
    keep(s, code, section, section_name, record, field, offset, format, args);
    va_end(args);
}

void offer_record(State &s, int code, uint32_t section, uint32_t index, const char *field, uint32_t field_offset,
                  const char *format, ...) {
    const Section &t = s.sec[section];
    uint64_t offset = t.offset + NVP_TABLE_HEADER_BYTES + static_cast<uint64_t>(index) * t.width + field_offset;
    va_list args;
    va_start(args, format);
    keep(s, code, section, nv_nvpolicy_section_name(section), index, field, offset, format, args);
    va_end(args);
}

void offer_table(State &s, int code, uint32_t section, const char *message) {
    offer(s, code, section, nv_nvpolicy_section_name(section), -1, "record_count", s.sec[section].offset + NVP_T_RECORD_COUNT,
          "%s", message);
}

const uint8_t *string_of(const State &s, uint32_t id, uint32_t *length) {
    if (id == 0 || id > s.string_count || !s.refs) return nullptr;
    const uint8_t *ref = s.refs + static_cast<uint64_t>(id - 1) * NVP_POOL_REF_BYTES;
    *length = u32(ref, NVP_REF_LENGTH);
    return s.strings + u32(ref, NVP_REF_DATA_RELATIVE_OFFSET);
}

bool all_zero(const uint8_t *p, uint64_t n, uint64_t *first_nonzero) {
    for (uint64_t i = 0; i < n; ++i) {
        if (p[i] != 0) {
            if (first_nonzero) *first_nonzero = i;
            return false;
        }
    }
    return true;
}

namespace {

constexpr uint64_t round_up(uint64_t v) { return (v + NVP_ALIGN - 1) & ~uint64_t{NVP_ALIGN - 1}; }

void header_fault(State &s, int code, const char *field, uint64_t offset, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
void header_fault(State &s, int code, const char *field, uint64_t offset, const char *format, ...) {
    va_list args;
    va_start(args, format);
    keep(s, code, 0, "HEADER", -1, field, offset, format, args);
    va_end(args);
}

void header_pass(State &s) {
    const uint8_t *d = s.data;
    size_t n = s.length;
    if (n < NVP_FILE_MIN || n > NVP_FILE_MAX)
        header_fault(s, NVP_FILE_SIZE, "file_bytes", NVP_H_FILE_BYTES, "file length is %zu, expected 256..1048576", n);
    if (n >= 4 && memcmp(d, "NVPC", 4) != 0) header_fault(s, NVP_HEADER_MAGIC, "magic", NVP_H_MAGIC, "magic is not NVPC");
    if (n >= 6 && u16(d, NVP_H_FORMAT_VERSION) != s.version)
        header_fault(s, NVP_HEADER_VERSION, "format_version", NVP_H_FORMAT_VERSION, "format_version is %u, expected %u",
                     u16(d, NVP_H_FORMAT_VERSION), s.version);
    if (n >= 8 && u16(d, NVP_H_HEADER_BYTES) != NVP_HEADER_BYTES)
        header_fault(s, NVP_HEADER_VERSION, "header_bytes", NVP_H_HEADER_BYTES, "header_bytes is %u, expected 256",
                     u16(d, NVP_H_HEADER_BYTES));
    if (n >= 12 && u32(d, NVP_H_FLAGS) != 0)
        header_fault(s, NVP_HEADER_RESERVED, "flags", NVP_H_FLAGS, "flags is 0x%x, expected zero", u32(d, NVP_H_FLAGS));
    if (n >= 16 && u32(d, NVP_H_FILE_BYTES) != n)
        header_fault(s, NVP_FILE_SIZE, "file_bytes", NVP_H_FILE_BYTES, "file_bytes is %u, actual length is %zu",
                     u32(d, NVP_H_FILE_BYTES), n);
    if (n >= 34 && u16(d, NVP_H_CUSTOMER_ID_FIRST) != NVP_CUSTOMER_ID_FIRST)
        header_fault(s, NVP_HEADER_VERSION, "customer_id_first", NVP_H_CUSTOMER_ID_FIRST,
                     "customer_id_first is %u, expected 4096", u16(d, NVP_H_CUSTOMER_ID_FIRST));
    if (n >= 36 && u16(d, NVP_H_CUSTOMER_ID_LAST) != NVP_CUSTOMER_ID_LAST)
        header_fault(s, NVP_HEADER_VERSION, "customer_id_last", NVP_H_CUSTOMER_ID_LAST,
                     "customer_id_last is %u, expected 8191", u16(d, NVP_H_CUSTOMER_ID_LAST));
    if (n >= 48 && u32(d, NVP_H_RESERVED_2C) != 0)
        header_fault(s, NVP_HEADER_RESERVED, "reserved_2c", NVP_H_RESERVED_2C, "reserved_2c is nonzero");
    if (n >= NVP_HEADER_BYTES) {
        uint32_t stored = u32(d, NVP_H_HEADER_CRC32C);
        uint32_t computed = nv_nvpolicy_header_crc32c(d, n);
        if (stored != computed)
            header_fault(s, NVP_HEADER_CRC, "header_crc32c", NVP_H_HEADER_CRC32C,
                         "header_crc32c is 0x%08x, expected 0x%08x", stored, computed);
        uint64_t at;
        if (!all_zero(d + NVP_H_RESERVED_34, uint64_t{NVP_HEADER_BYTES} - NVP_H_RESERVED_34, &at))
            header_fault(s, NVP_HEADER_RESERVED, "reserved_34", NVP_H_RESERVED_34 + at, "reserved header byte is nonzero");
    }
}

const char *const kRequiresVersion[NVP_SEC_LAST + 1] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "SHAPERS section requires format_version 4",
    "CLASSIFIERS section requires format_version 6",
    "CLASSIFIER_VALUES section requires format_version 6",
    "MAPS section requires format_version 8",
    "SCORES section requires format_version 9",
    "SCORE_TERMS section requires format_version 9",
};

void entry_fault(State &s, uint32_t i, const char *field, uint32_t field_offset, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
void entry_fault(State &s, uint32_t i, const char *field, uint32_t field_offset, const char *format, ...) {
    va_list args;
    va_start(args, format);
    keep(s, NVP_DIRECTORY, 0, "DIRECTORY", i, field, NVP_DIR_OFFSET + 32ull * i + field_offset, format, args);
    va_end(args);
}

// Whether the section is required in this file: every known section except the version's
// optional ones, which become required as a pair when either half is present.
bool required(const State &s, uint32_t code) {
    if (!nvp_section_optional(code, s.version)) return true;
    switch (code) {
        case NVP_SEC_CLASSIFIERS: return s.sec[NVP_SEC_CLASSIFIER_VALUES].present;
        case NVP_SEC_CLASSIFIER_VALUES: return s.sec[NVP_SEC_CLASSIFIERS].present;
        case NVP_SEC_SCORES: return s.sec[NVP_SEC_SCORE_TERMS].present;
        case NVP_SEC_SCORE_TERMS: return s.sec[NVP_SEC_SCORES].present;
        default: return false;
    }
}

void directory_pass(State &s) {
    const uint8_t *d = s.data;
    size_t n = s.length;
    uint64_t sections = u16(d, NVP_H_SECTION_COUNT);
    if (sections < NVP_MIN_SECTIONS)
        header_fault(s, NVP_DIRECTORY, "section_count", NVP_H_SECTION_COUNT, "section_count is %llu, expected at least 8",
                     static_cast<unsigned long long>(sections));
    if (u16(d, NVP_H_DIRECTORY_ENTRY_BYTES) != NVP_DIR_ENTRY_BYTES)
        header_fault(s, NVP_DIRECTORY, "directory_entry_bytes", NVP_H_DIRECTORY_ENTRY_BYTES,
                     "directory_entry_bytes is %u, expected 32", u16(d, NVP_H_DIRECTORY_ENTRY_BYTES));
    if (u32(d, NVP_H_SECTION_TABLE_OFFSET) != NVP_DIR_OFFSET)
        header_fault(s, NVP_DIRECTORY, "section_table_offset", NVP_H_SECTION_TABLE_OFFSET,
                     "section_table_offset is %u, expected 256", u32(d, NVP_H_SECTION_TABLE_OFFSET));
    uint64_t dir_end = NVP_DIR_OFFSET + NVP_DIR_ENTRY_BYTES * sections;
    if (dir_end > n) {
        header_fault(s, NVP_DIRECTORY, "section_count", NVP_H_SECTION_COUNT, "section directory exceeds the file");
        return;
    }
    if (round_up(dir_end) > n) {
        header_fault(s, NVP_DIRECTORY, "section_count", NVP_H_SECTION_COUNT, "aligned section directory exceeds the file");
        return;
    }
    if (s.fault.held) return;

    uint64_t at;
    if (!all_zero(d + dir_end, round_up(dir_end) - dir_end, &at))
        offer(s, NVP_DIRECTORY, 0, "DIRECTORY", -1, "padding", dir_end + at, "directory padding is nonzero");

    uint64_t cursor = round_up(dir_end);
    bool cursor_valid = true;
    uint32_t previous = 0;
    for (uint32_t i = 0; i < sections; ++i) {
        const uint8_t *e = d + NVP_DIR_OFFSET + NVP_DIR_ENTRY_BYTES * i;
        uint32_t type = u32(e, NVP_D_TYPE);
        uint32_t flags = u32(e, NVP_D_FLAGS);
        uint64_t offset = u64(e, NVP_D_FILE_OFFSET);
        uint64_t size = u64(e, NVP_D_PAYLOAD_SIZE);
        bool known = type >= 1 && type <= s.rules->last_code;
        bool too_new = type > s.rules->last_code && type <= NVP_SEC_LAST;

        if (i > 0 && type <= previous) entry_fault(s, i, "type", NVP_D_TYPE, "section types are not strictly increasing");
        if (known && flags != NVP_DIR_FLAG_REQUIRED)
            entry_fault(s, i, "flags", NVP_D_FLAGS, "known section must carry only REQUIRED");
        if (too_new) entry_fault(s, i, "type", NVP_D_TYPE, "%s", kRequiresVersion[type]);
        if ((type == 0 || type > NVP_SEC_LAST) && flags != 0)
            entry_fault(s, i, "flags", NVP_D_FLAGS, "unknown REQUIRED section is not supported");

        bool at_cursor = cursor_valid && offset == cursor;
        if (cursor_valid && offset != cursor) {
            entry_fault(s, i, "file_offset", NVP_D_FILE_OFFSET, "file_offset is %llu, expected %llu",
                        static_cast<unsigned long long>(offset), static_cast<unsigned long long>(cursor));
            cursor_valid = false;
        }
        if (offset % NVP_ALIGN != 0) {
            entry_fault(s, i, "file_offset", NVP_D_FILE_OFFSET, "file_offset is not 64-byte aligned");
            cursor_valid = false;
        }
        bool in_file = offset <= n && size <= n - offset;
        if (!in_file) {
            entry_fault(s, i, "payload_size", NVP_D_PAYLOAD_SIZE, "payload range exceeds the file");
            cursor_valid = false;
        }
        if (cursor_valid && (size > n - cursor || round_up(cursor + size) > n)) {
            entry_fault(s, i, "payload_size", NVP_D_PAYLOAD_SIZE, "canonical aligned payload range exceeds the file");
            cursor_valid = false;
        }
        if (in_file) {
            uint32_t stored = u32(e, NVP_D_PAYLOAD_CRC32C);
            uint32_t computed = nv_nvpolicy_crc32c(d + offset, size);
            if (stored != computed) {
                uint32_t code = known ? type : 0;
                offer(s, NVP_SECTION_CRC, code, known ? nv_nvpolicy_section_name(type) : "UNKNOWN", -1, "payload_crc32c",
                      NVP_DIR_OFFSET + 32ull * i + NVP_D_PAYLOAD_CRC32C, "payload_crc32c is 0x%08x, expected 0x%08x",
                      stored, computed);
            }
        }
        if (cursor_valid && at_cursor) {
            uint64_t end = round_up(offset + size);
            if (!all_zero(d + offset + size, end - offset - size, &at)) {
                uint32_t code = known ? type : 0;
                offer(s, NVP_DIRECTORY, code, known ? nv_nvpolicy_section_name(type) : "UNKNOWN", -1, "padding",
                      offset + size + at, "section padding is nonzero");
            }
        }
        if (u32(e, NVP_D_RESERVED) != 0) entry_fault(s, i, "reserved", NVP_D_RESERVED, "reserved is nonzero");

        if (cursor_valid) cursor = round_up(offset + size);
        // A known section counts as present even when its placement fails; that fault ends
        // the verification before any payload is read.
        if (known && !s.sec[type].present) {
            Section &sec = s.sec[type];
            sec.present = true;
            sec.offset = offset;
            sec.size = size;
            sec.payload = in_file ? d + offset : nullptr;
        }
        previous = type;
    }

    for (uint32_t code = 1; code <= s.rules->last_code; ++code)
        if (!s.sec[code].present && required(s, code))
            header_fault(s, NVP_DIRECTORY, "section_count", NVP_H_SECTION_COUNT, "required section %s is missing",
                         nv_nvpolicy_section_name(code));
    if (cursor_valid && (n % NVP_ALIGN != 0 || n != cursor))
        header_fault(s, NVP_DIRECTORY, "file_bytes", NVP_H_FILE_BYTES, "file does not end at the canonical aligned cursor");
}

void hash_pass(State &s) {
    uint64_t stored = u64(s.data, NVP_H_CONTENT_FNV1A64);
    uint64_t computed = nv_nvpolicy_content_fnv1a64(s.data, s.length);
    if (stored != computed)
        header_fault(s, NVP_CONTENT_HASH, "content_fnv1a64", NVP_H_CONTENT_FNV1A64,
                     "content_fnv1a64 is 0x%016llx, expected 0x%016llx", static_cast<unsigned long long>(stored),
                     static_cast<unsigned long long>(computed));
}

int finish(const State &s, nv_nvpolicy_verify_report *report) {
    if (report) {
        report->has_fault = true;
        report->code = s.fault.code;
        report->section = s.fault.section;
        report->section_name = s.fault.section_name;
        report->record = s.fault.record;
        report->field = s.fault.field;
        report->offset = s.fault.offset;
        memcpy(report->message, s.fault.message, sizeof report->message);
    }
    return s.fault.code;
}

}  // namespace

}  // namespace nvp

int nv_nvpolicy_verify_format(const void *data, size_t length, uint32_t expected_version,
                              nv_nvpolicy_verify_report *report) {
    const nvp_version_rules *rules = nvp_version_rules_of(expected_version);
    if (!rules) return NVP_INTERNAL_ERROR;
    nvp::State s;
    s.data = static_cast<const uint8_t *>(data);
    s.length = length;
    s.version = expected_version;
    s.rules = rules;
    if (!data) {
        nvp::header_fault(s, NVP_FILE_SIZE, "file_bytes", NVP_H_FILE_BYTES, "file data is NULL");
        return nvp::finish(s, report);
    }
    nvp::header_pass(s);
    if (s.fault.held) return nvp::finish(s, report);
    nvp::directory_pass(s);
    if (s.fault.held) return nvp::finish(s, report);
    nvp::hash_pass(s);
    if (s.fault.held) return nvp::finish(s, report);
    if (nvp::tables_pass(s) || nvp::strings_pass(s) || nvp::references_pass(s)) return nvp::finish(s, report);
    return NVP_OK;
}

int nv_nvpolicy_verify(const void *data, size_t length, nv_nvpolicy_verify_report *report) {
    uint32_t version = 2;
    if (data && length >= 6) {
        uint32_t stated = nrc_le_get_u16(static_cast<const uint8_t *>(data) + NVP_H_FORMAT_VERSION);
        if (stated >= 3 && stated <= NVP_VERSION_MAX) version = stated;
    }
    return nv_nvpolicy_verify_format(data, length, version, report);
}

const char *nv_nvpolicy_verify_code_name(int code) {
    static const char *const kNames[] = {
        "OK",           "FILE_SIZE",   "HEADER_MAGIC",  "HEADER_VERSION", "HEADER_RESERVED",
        "HEADER_CRC",   "DIRECTORY",   "SECTION_CRC",   "CONTENT_HASH",   "TABLE_HEADER",
        "RECORD_RANGE", "STRING_REF",  "RECORD_CANONICAL", "CROSS_REFERENCE",
    };
    if (code == NVP_INTERNAL_ERROR) return "INTERNAL_ERROR";
    if (code < 0 || code > NVP_CROSS_REFERENCE) return "UNKNOWN";
    return kNames[code];
}
