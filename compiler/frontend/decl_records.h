// The fields of each declaration kind. A record (nrc_decl, decl_collect.h) is its
// common head followed by one of these in an anonymous union, chosen by the head's
// kind, so later stages read `d->signature.priority` or `d->kv_table.capacity`
// directly. Every field starts zeroed: a text not given is null, a list not given is
// empty, an integer not given is 0. Lowering writes only the `lowered_*` slots; the
// semantic stage writes nothing here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "frontend/decl_values.h"
#include "frontend/kv_expr.h"
#include "frontend/literal.h"
#include "frontend/lowered.h"

#ifdef __cplusplus
extern "C" {
#endif

// Kind 0.
typedef struct nrc_decl_app {
    int64_t id;
    const char *slug;
    const char *vendor;
    nrc_text_list categories;
    nrc_text_list countries;
    nrc_literal metadata;  // nil or a hash
} nrc_decl_app;

// One category and the categories nested in it.
typedef struct nrc_category_node {
    const char *name;          // the object's own name
    const char *display_name;  // attribute `name`
    const char *description;   // may hold NUL bytes: see description_length
    const char *icon;          // may hold NUL bytes: see icon_length
    nrc_location location;
    size_t child_count;
    struct nrc_category_node *children;
    size_t description_length;
    size_t icon_length;
} nrc_category_node;

// Kind 1; the root repeats the declaration's name and location.
typedef struct nrc_decl_category {
    nrc_category_node root;
} nrc_decl_category;

// Kind 2.
typedef struct nrc_decl_vendor {
    const char *icon;
    size_t icon_length;
} nrc_decl_vendor;

// One host row of a classifier, written as [value, app, op, replacement, location].
typedef struct nrc_classifier_entry {
    nrc_location location;
    const char *op;     // the row's match mode, such as "suffix"
    const char *value;  // the host-name suffix
    const char *app;
    nrc_replacement replacement;
} nrc_classifier_entry;

// Kind 3, a host-name lookup.
typedef struct nrc_decl_classifier {
    const char *input;
    const char *match;
    const char *order;
    nrc_replacement default_replacement;
    size_t entry_count;
    nrc_classifier_entry *entries;
} nrc_decl_classifier;

// Kind 4.
typedef struct nrc_decl_probe {
    const char *kind;
    const char *source;
    const char *transport;
    const char *direction;
    nrc_text_list classifier_lookups;
    int64_t packet_budget;
    nrc_block_ref step;
    struct nrc_step *lowered_step;  // the probe's single packet step
} nrc_decl_probe;

// Kind 5.
typedef struct nrc_decl_signature {
    const char *app;
    const char *transport;
    const char *direction;
    const char *match_buffer;
    int64_t priority;
    int64_t packet_budget;
    nrc_replacement replacement;
    nrc_text_list probes;
    uint8_t budget_has_payload_bytes;
    uint8_t budget_has_captures;
    nrc_block_ref where;
    nrc_block_ref sequence;
    nrc_block_ref matches;
    struct nrc_pred *lowered_where;
    nrc_sequence lowered_sequence;
    size_t lowered_match_count;
    struct nrc_match *lowered_matches;
    nrc_kv_op_list kv_actions;
    nrc_kv_op *accept_as;  // a KV get, or null
} nrc_decl_signature;

// Kind 6, also a tally.
typedef struct nrc_decl_effect {
    nrc_block_ref where;
    struct nrc_pred *lowered_where;
    nrc_kv_op_list kv_actions;
    uint8_t tally;
} nrc_decl_effect;

// Kind 7.
typedef struct nrc_decl_relabel {
    nrc_block_ref where;
    struct nrc_pred *lowered_where;
    int64_t priority;
    int64_t set_app_count;  // how many set_app calls were made
    const char *set_app;
} nrc_decl_relabel;

// One key field of a KV table's schema.
typedef struct nrc_kv_field {
    const char *name;
    const char *type;
    int64_t width;
} nrc_kv_field;

// Kind 8, also a counter. A counter's value type is "bytes", its refresh "none",
// and its window is also its ttl.
typedef struct nrc_decl_kv_table {
    size_t key_field_count;
    nrc_kv_field *key_fields;
    const char *value_type;
    int64_t value_width;
    int64_t capacity;
    int64_t ttl_seconds;
    const char *refresh;   // "none" when not given
    const char *eviction;  // "lru_sample_k" when not given
    nrc_selector_list writers;
    nrc_selector_list readers;
    uint8_t counter;
    int64_t window_seconds;
    int64_t buckets;
    const char *width;  // "uint8", "uint16" or "uint32"
} nrc_decl_kv_table;

// Kind 9.
typedef struct nrc_decl_split {
    int64_t id;
    int64_t bucket_index;
    int64_t min_pattern_length;  // 4 when the attribute is absent
    uint8_t has_id;              // the attribute is present, even when nil
    uint8_t unanchored;
    const char *transport_protocol;
    const char *match_buffer;
    const char *stage;
    const char *region;
    nrc_selector_list signatures;
    nrc_selector_list classifier_lookups;
} nrc_decl_split;

// Kind 10.
typedef struct nrc_decl_bundle {
    nrc_selector_list included;
} nrc_decl_bundle;

#ifdef __cplusplus
}
#endif
