// The working state of one encoder run and the steps that share it: input bounds,
// preparation into canonical order, the string set, the section encoders and emission.
// Everything lives in the run's own arena and is released when the build returns.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "frontend/diag.h"
#include "frontend/ir_arena.h"
#include "policy/nvpc/limits.h"
#include "policy/policy.h"
#include "verify/nvpolicy_format.h"

namespace nvpc {

// One node of the emitted condition table.
struct Condition {
    uint8_t kind;  // 1 and, 2 or, 3 leaf
    uint8_t field;
    uint8_t op;
    uint32_t first_child;
    uint32_t child_count;
    uint32_t value_start;
    uint32_t value_count;
    const nrc_policy_leaf *leaf;  // leaves only
};

// One emitted value: the model's record and, for a classifier read, the index of the
// classifier value it names.
struct Value {
    const nrc_policy_value *value;
    uint32_t classifier_value_index;
};

// A condition owner's range in the emitted table.
struct Range {
    uint32_t start;
    uint32_t count;
};

struct Relabel {
    const nrc_policy_relabel_record *record;
    uint32_t replaced_start;
    uint32_t replaced_count;
    uint32_t target_index;
    Range conditions;  // {0, 0} without a condition
};

struct Chain {
    const nrc_policy_chain_record *record;
    uint32_t rule_start;
    uint32_t rule_count;
};

struct Rule {
    const nrc_policy_rule_record *record;
    uint32_t chain_index;  // renumbered
    uint32_t shaper_plus1;
    uint32_t schedule_plus1;
    Range conditions;
};

struct Classifier {
    const nrc_policy_classifier_record *record;
    uint8_t mode;
    uint32_t value_start;
    uint32_t value_count;
};

struct ClassifierValue {
    const nrc_policy_classifier_value_record *record;
    uint32_t classifier_index;
    Range conditions;
};

struct Map {
    const nrc_policy_map_record *record;
    uint8_t key_kind;
};

struct Score {
    const nrc_policy_score_record *record;
    uint8_t per_field;
    uint8_t per_key_type;
    uint16_t per_key_bytes;
    uint32_t term_start;
    uint32_t term_count;
};

struct Term {
    const nrc_policy_term_record *record;
    uint32_t score_index;
    uint8_t measure;
    uint8_t distinct_field;
    Range conditions;
};

// The distinct pooled strings in byte order with their data bytes (lengths without the
// terminators).
struct StringSet {
    nrc_policy_str *items;
    size_t count;
    size_t capacity;
    uint64_t data_bytes;
};

// Counts of every table, the basis of the size projections.
struct Counts {
    uint64_t apps, relabels, chains, rules, conditions, values, schedules, shapers;
    uint64_t classifiers, classifier_values, maps, scores, terms;
};

struct Encoder {
    nrc_ir arena;
    nrc_diag *diag;
    bool failed;
    const nrc_policy_model *model;
    nrc_nvpc_limits limits;
    unsigned version;  // the format version this model is written as

    Counts counts;  // from the input bounds: effective conditions and the value total
    StringSet strings;

    // Prepared tables in canonical order.
    const nrc_policy_app_record **apps;
    Relabel *relabels;
    uint64_t relabel_count;
    Chain *chains;
    uint32_t *chain_new_index;  // model index -> prepared index
    const nrc_policy_shaper_record **shapers;
    uint32_t *shaper_new_index;
    Classifier *classifiers;
    ClassifierValue *classifier_values;
    uint64_t classifier_value_count;
    Map *maps;
    Score *scores;
    Term *terms;
    uint64_t term_count;
    Rule *rules;
    const nrc_policy_schedule_record **schedules;
    Condition *conditions;
    uint64_t condition_count;
    Value *values;
    uint64_t value_count;
    nrc_policy_value *replaced_values;  // the relabels' replaced slugs as app_slug values
};

// One encoded section: its code and its payload.
struct Section {
    uint32_t code;
    uint8_t *bytes;
    uint64_t size;
};

// Failure recording: the first failure stands, later ones do nothing.
void fail(Encoder *e, const char *format, ...) __attribute__((format(printf, 2, 3)));
void vfail(Encoder *e, const char *format, va_list args);
void fail_internal(Encoder *e, const char *message);
void *alloc(Encoder *e, uint64_t count, size_t size);
// A formatted text in the run's arena; "" once the run has failed.
const char *format(Encoder *e, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The text quoted as the front end quotes names; "" once the run has failed.
const char *quote(Encoder *e, nrc_policy_str text);
inline const char *quote(Encoder *e, const char *bytes, size_t length) { return quote(e, {bytes, length}); }

bool same(nrc_policy_str a, const char *text);
int compare(nrc_policy_str a, nrc_policy_str b);

// Codes of the format's names; 0 for an unknown name.
inline uint8_t field_code(nrc_policy_str name) { return static_cast<uint8_t>(nvp_field_code(name.bytes, name.length)); }
inline uint8_t op_code(nrc_policy_str name) { return static_cast<uint8_t>(nvp_op_code(name.bytes, name.length)); }
inline uint8_t value_kind(nrc_policy_str name) {
    return static_cast<uint8_t>(nvp_value_kind_code(name.bytes, name.length));
}

// The lowest format version that holds the model: 9 with scores or a read of
// flow.app_vendor, 8 with maps, 7 with a read of flow.app_category, 6 with classifiers,
// else 5.
unsigned model_version(const nrc_policy_model *model);

// The canonical layout's file size over the sections the counts call for, the string pool
// taking pool_bytes; false when an addition overflows 64 bits.
bool project(const Counts &counts, uint64_t pool_bytes, uint64_t *file_bytes);
// The canonical placement of count sections of the given payload sizes: each one's offset
// (offsets may be null) and the file size; false on 64-bit overflow or a count of 2^59 - 9
// or more.
constexpr uint64_t kMaxSectionCount = (uint64_t{1} << 59) - 9;
bool layout(uint64_t count, const uint64_t *sizes, uint64_t *offsets, uint64_t *file_bytes);
uint64_t pool_bytes(uint64_t string_count, uint64_t data_bytes);

// Steps of the build, in order; each returns false only with the run failed.
bool check_bounds(Encoder *e);
bool prepare(Encoder *e);
bool collect_pool(Encoder *e);
// Encodes every section the file holds, in code order, into sections (room for
// NVP_SEC_LAST); *count is the number written.
bool encode_sections(Encoder *e, Section *sections, uint64_t *count);
bool encode_values(Encoder *e, Section *out);
// A table section with its header written; the records start at the returned pointer.
uint8_t *table(Encoder *e, Section *out, uint32_t code, uint64_t count);
// Adds text to the string set in byte order, re-projecting the file first.
bool add_string(Encoder *e, nrc_policy_str text);
// The 1-based id of a pooled string; 0 when it is not pooled.
uint32_t string_id(const Encoder *e, nrc_policy_str text);

}  // namespace nvpc
