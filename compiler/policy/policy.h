// The policy build: lowers the declarations a policy compilation collected into the policy
// model, checked against the engine's vocabulary and ceilings. Problems of the source are
// notes in the result; only internal failures go to the caller's diagnostic.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "frontend/diag.h"
#include "frontend/ir_arena.h"
#include "frontend/policy_ir.h"
#include "policy/nvpc/limits.h"

extern "C" {

// A text: bytes and their length. Texts the build makes live in the result's arena and
// carry one zero byte after the length.
typedef struct nrc_policy_str {
    const char *bytes;
    size_t length;
} nrc_policy_str;

// The one value record of the model: leaf values, set members, relabel targets.
typedef struct nrc_policy_value {
    nrc_policy_str kind;  // "app_slug", "customer_app_id", "ipv4_address", "mac", ...
    nrc_policy_str text;
    uint32_t number;
    uint8_t has_text;
    uint8_t has_number;
    nrc_policy_str classifier;  // only for kind "classifier_value"; empty otherwise
} nrc_policy_value;

typedef struct nrc_policy_app_record {
    uint32_t id;  // 4096..8191
    nrc_policy_str name;
    nrc_policy_str slug;
    nrc_policy_str category;
} nrc_policy_app_record;

typedef struct nrc_policy_relabel_record {
    nrc_policy_str name;
    int32_t priority;
    uint64_t replaced_app_slug_count;
    nrc_policy_str *replaced_app_slugs;
    uint8_t has_condition;
    uint32_t condition_root;
    nrc_policy_value target_app;
    uint8_t replaces_dns;
} nrc_policy_relabel_record;

typedef struct nrc_policy_chain_record {
    nrc_policy_str name;
    int32_t position;
    nrc_policy_str mode;  // "first-match" or "match-all"
} nrc_policy_chain_record;

typedef struct nrc_policy_rule_record {
    nrc_policy_str name;
    uint32_t chain_index;
    int32_t position;
    nrc_policy_str action;
    uint8_t enabled;
    uint8_t has_schedule;
    uint32_t schedule_index;
    uint64_t starts_at;
    uint64_t expires_at;
    uint32_t condition_root;
    uint8_t has_shaper;
    uint32_t shaper_index;
} nrc_policy_rule_record;

typedef struct nrc_policy_leaf {
    nrc_policy_str field;
    nrc_policy_str op;
    uint64_t value_count;
    nrc_policy_value *values;
} nrc_policy_leaf;

typedef struct nrc_policy_condition {
    nrc_policy_str kind;  // "and", "or" or "leaf"
    uint64_t child_count;
    uint32_t *children;
    nrc_policy_leaf *leaf;  // set exactly for a leaf
} nrc_policy_condition;

typedef struct nrc_policy_set_record {
    nrc_policy_str name;
    nrc_policy_str kind;  // "ip" or "mac"
    uint64_t member_count;
    nrc_policy_value *members;
} nrc_policy_set_record;

typedef struct nrc_policy_schedule_record {
    uint8_t day_mask;  // bit 0 Sunday .. bit 6 Saturday
    uint8_t reserved;
    uint16_t start_minutes;
    uint16_t end_minutes;
    int16_t utc_offset_minutes;
} nrc_policy_schedule_record;

typedef struct nrc_policy_shaper_record {
    nrc_policy_str name;
    uint32_t up_kbit;
    uint32_t down_kbit;
    uint32_t burst_bytes;
    uint8_t per_mask;  // 1 subscriber, 2 app, 0x80 flow
} nrc_policy_shaper_record;

typedef struct nrc_policy_classifier_value_record {
    nrc_policy_str name;
    uint32_t condition_root;
} nrc_policy_classifier_value_record;

typedef struct nrc_policy_classifier_record {
    nrc_policy_str name;
    nrc_policy_str mode;
    uint64_t value_count;
    nrc_policy_classifier_value_record *values;
} nrc_policy_classifier_record;

typedef struct nrc_policy_map_record {
    nrc_policy_str name;
    nrc_policy_str key;  // "ip", "mac" or "url"
    nrc_policy_str file;
    uint32_t capacity;
} nrc_policy_map_record;

typedef struct nrc_policy_band_record {
    uint8_t rating;
    uint32_t threshold;
} nrc_policy_band_record;

typedef struct nrc_policy_term_record {
    nrc_policy_str name;
    nrc_policy_str label;
    nrc_policy_str measure;
    nrc_policy_str distinct_field;
    uint32_t distinct_limit;
    uint32_t window_seconds;
    uint32_t weight;
    uint32_t max;
    uint32_t condition_root;
} nrc_policy_term_record;

typedef struct nrc_policy_score_record {
    nrc_policy_str name;
    nrc_policy_str title;
    nrc_policy_str per;
    nrc_policy_str eviction;
    uint8_t scale_min;
    uint8_t scale_max;
    uint64_t band_count;
    nrc_policy_band_record *bands;
    uint32_t window_seconds;
    uint32_t capacity;
    uint64_t term_count;
    nrc_policy_term_record *terms;
} nrc_policy_score_record;

// The model the encoder receives: eleven arrays, each a count and its first element.
typedef struct nrc_policy_model {
    uint64_t app_count;
    nrc_policy_app_record *apps;  // id ascending
    uint64_t relabel_count;
    nrc_policy_relabel_record *relabels;
    uint64_t chain_count;
    nrc_policy_chain_record *chains;  // position ascending
    uint64_t rule_count;
    nrc_policy_rule_record *rules;
    uint64_t condition_count;
    nrc_policy_condition *conditions;
    uint64_t set_count;
    nrc_policy_set_record *sets;
    uint64_t schedule_count;
    nrc_policy_schedule_record *schedules;
    uint64_t shaper_count;
    nrc_policy_shaper_record *shapers;
    uint64_t classifier_count;
    nrc_policy_classifier_record *classifiers;
    uint64_t map_count;
    nrc_policy_map_record *maps;
    uint64_t score_count;
    nrc_policy_score_record *scores;
} nrc_policy_model;

enum { NRC_POLICY_ERROR = 0, NRC_POLICY_WARNING = 1 };

typedef struct nrc_policy_note {
    uint32_t severity;  // NRC_POLICY_ERROR or NRC_POLICY_WARNING
    uint32_t reserved;
    const char *code;  // static, such as "E579"
    nrc_policy_str file;  // empty when none
    uint64_t position;    // line | column << 32; 0 when none
    nrc_policy_str message;
} nrc_policy_note;

// Zero before a build; filled by one nrc_policy_build; zeroed by nrc_policy_result_clear.
typedef struct nrc_policy_result {
    nrc_ir arena;  // owns every array, text and note below
    nrc_policy_model model;
    uint64_t note_count;
    nrc_policy_note *notes;  // in the order they were added
    uint8_t built;
} nrc_policy_result;

typedef struct nrc_policy_live_app {
    uint32_t id;
    nrc_policy_str name;
    nrc_policy_str slug;
    nrc_policy_str category;
} nrc_policy_live_app;

typedef struct nrc_policy_category_input {
    nrc_policy_str slug;
    nrc_policy_str parent;  // empty for a root
} nrc_policy_category_input;

typedef struct nrc_policy_vendor_input {
    uint32_t app_id;
    nrc_policy_str vendor;
} nrc_policy_vendor_input;

// Prepared by the command line from the vocabulary and options; the build copies it.
typedef struct nrc_policy_inputs {
    uint64_t live_app_count;
    const nrc_policy_live_app *live_apps;  // vocabulary order
    nrc_nvpc_limits ceilings;
    int64_t build_instant;  // Unix seconds
    uint8_t has_categories;
    uint64_t category_count;
    const nrc_policy_category_input *categories;
    uint64_t vendor_count;
    const nrc_policy_vendor_input *vendors;
} nrc_policy_inputs;

// True when the model is complete and no note is an error (built is then 1). False when
// the source has errors (notes say which, diag stays empty) or on an internal failure
// (diag holds an E_INTERNAL diagnostic, or held one before the call). module may be null;
// result must be zero (never used, or cleared).
bool nrc_policy_build(const nrc_policy_ir *module, const nrc_policy_inputs *inputs,
                      nrc_policy_result *result, nrc_diag *diag);

// Releases the result's arena and zeroes the record; null is ignored. Returns result.
nrc_policy_result *nrc_policy_result_clear(nrc_policy_result *result);

// The flow fields a policy condition may read (17), without "flow.", in table order; the
// command line hands them to the front end. An index past the table gives null.
size_t nrc_policy_field_count(void);
const char *nrc_policy_field_name(size_t index);

}  // extern "C"
