// Working state of one compiled policy verification, shared by its passes. Everything is
// fixed-size and lives on the caller's stack: section views, the pass's held fault, the
// referenced-string bitmap and the owner marks.
#pragma once

#include <stdint.h>

#include "signatures/le_bytes.h"
#include "verify/nvpolicy_verify.h"

namespace nvp {

struct Section {
    bool present = false;
    uint64_t offset = 0;  // file offset of the payload
    uint64_t size = 0;    // payload bytes
    const uint8_t *payload = nullptr;
    uint32_t count = 0;  // records of a typed table whose header is sound
    uint32_t width = 0;  // record width of a typed table
    bool sound = false;  // typed table header passed its checks
};

struct Fault {
    bool held = false;
    int code = 0;
    uint32_t section = 0;
    const char *section_name = "";
    int64_t record = -1;
    const char *field = "";
    uint64_t offset = 0;
    char message[NVP_MESSAGE_MAX + 1] = {};
};

constexpr uint32_t kBitmapWords = NVP_MAX_STRING_IDS / 64;

struct State {
    const uint8_t *data = nullptr;
    size_t length = 0;
    uint32_t version = 0;
    const nvp_version_rules *rules = nullptr;
    Section sec[NVP_SEC_LAST + 1];
    Fault fault;  // the current pass's finding with the lowest offset

    // String pool, once its header is sound.
    uint32_t string_count = 0;
    const uint8_t *refs = nullptr;
    const uint8_t *strings = nullptr;
    uint32_t data_bytes = 0;

    uint64_t referenced[kBitmapWords];
    uint64_t scratch[kBitmapWords];
    bool relabel_owner[NVP_MAX_RELABELS];
    bool rule_owner[NVP_MAX_RULES];
    bool cvalue_owner[NVP_MAX_CLASSIFIER_VALUES];
    bool term_owner[NVP_MAX_SCORE_TERMS];
    bool map_read[NVP_MAX_MAPS];
};

// Offers a finding to the pass: it is kept when no finding is held or when its offset is
// lower than the held one's (on equal offsets the earlier finding stays).
void offer(State &s, int code, uint32_t section, const char *section_name, int64_t record, const char *field,
           uint64_t offset, const char *format, ...) __attribute__((format(printf, 8, 9)));

// A finding about field `field` at `field_offset` within record `index` of a typed table.
void offer_record(State &s, int code, uint32_t section, uint32_t index, const char *field, uint32_t field_offset,
                  const char *format, ...) __attribute__((format(printf, 7, 8)));

// A finding about a whole table, at its header's record_count field.
void offer_table(State &s, int code, uint32_t section, const char *message);

// Record i of a typed table (the table's header is sound and i below its count).
inline const uint8_t *record(const State &s, uint32_t section, uint32_t i) {
    const Section &t = s.sec[section];
    return t.payload + NVP_TABLE_HEADER_BYTES + static_cast<uint64_t>(i) * t.width;
}

inline uint32_t count(const State &s, uint32_t section) { return s.sec[section].present ? s.sec[section].count : 0; }

inline uint8_t u8(const uint8_t *p, uint32_t off) { return p[off]; }
inline uint16_t u16(const uint8_t *p, uint32_t off) { return nrc_le_get_u16(p + off); }
inline uint32_t u32(const uint8_t *p, uint32_t off) { return nrc_le_get_u32(p + off); }
inline int32_t i32(const uint8_t *p, uint32_t off) { return static_cast<int32_t>(nrc_le_get_u32(p + off)); }
inline uint64_t u64(const uint8_t *p, uint32_t off) { return nrc_le_get_u64(p + off); }

// The bytes and length of string id (1..string_count, with a sound pool); null otherwise.
const uint8_t *string_of(const State &s, uint32_t id, uint32_t *length);

// Whether all `n` bytes at p are zero; the index of the first non-zero one otherwise.
bool all_zero(const uint8_t *p, uint64_t n, uint64_t *first_nonzero);

// A condition owner in ownership order: the relabels that have a condition, every rule, every
// classifier value, every score term.
struct Owner {
    uint32_t section;
    uint32_t index;
    uint32_t start;
    uint32_t count;
};

// Calls f(owner) for every owner of the present, sound tables in ownership order.
template <typename F>
void for_each_owner(const State &s, F f) {
    for (uint32_t i = 0; i < count(s, NVP_SEC_RELABELS); ++i) {
        const uint8_t *r = record(s, NVP_SEC_RELABELS, i);
        if (u32(r, NVP_RELABEL_CONDITION_COUNT) == 0) continue;
        f(Owner{NVP_SEC_RELABELS, i, u32(r, NVP_RELABEL_CONDITION_START), u32(r, NVP_RELABEL_CONDITION_COUNT)});
    }
    for (uint32_t i = 0; i < count(s, NVP_SEC_RULES); ++i) {
        const uint8_t *r = record(s, NVP_SEC_RULES, i);
        f(Owner{NVP_SEC_RULES, i, u32(r, NVP_RULE_CONDITION_START), u32(r, NVP_RULE_CONDITION_COUNT)});
    }
    for (uint32_t i = 0; i < count(s, NVP_SEC_CLASSIFIER_VALUES); ++i) {
        const uint8_t *r = record(s, NVP_SEC_CLASSIFIER_VALUES, i);
        f(Owner{NVP_SEC_CLASSIFIER_VALUES, i, u32(r, NVP_CVALUE_CONDITION_START), u32(r, NVP_CVALUE_CONDITION_COUNT)});
    }
    for (uint32_t i = 0; i < count(s, NVP_SEC_SCORE_TERMS); ++i) {
        const uint8_t *r = record(s, NVP_SEC_SCORE_TERMS, i);
        f(Owner{NVP_SEC_SCORE_TERMS, i, u32(r, NVP_TERM_CONDITION_START), u32(r, NVP_TERM_CONDITION_COUNT)});
    }
}

// Marks the well-formed owners: a range that starts where the previous owner's ended, lies
// inside CONDITIONS, has its root field right and (classifier values, score terms) is not
// empty. Every owner advances the running position, well formed or not.
void mark_owners(State &s);
bool owner_marked(const State &s, const Owner &o);

// The passes after the content hash; each returns true when it holds a fault.
bool tables_pass(State &s);
bool strings_pass(State &s);
bool references_pass(State &s);

}  // namespace nvp
