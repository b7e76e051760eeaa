// The working state of one policy build and the routines every lowering step shares:
// arena memory and texts that respect the failed flag, notes, sorted string maps, the
// text rules, policy values and "did you mean" suggestions.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "frontend/lowered.h"
#include "policy/policy.h"

// A sorted string map: keys are arena copies in byte order, values the caller's pointers.
struct nrc_policy_map_entry {
    nrc_policy_str key;
    void *value;
};

struct nrc_policy_strmap {
    nrc_policy_map_entry *entries;
    size_t count;
    size_t capacity;
};

// An app of the working lists: a vendor app of the vocabulary or a customer app of the
// source.
struct nrc_policy_app_entry {
    uint32_t id;
    nrc_policy_str name;
    nrc_policy_str slug;
    nrc_policy_str category;
    uint8_t customer;
    nrc_policy_str file;  // empty for vendor apps
    uint64_t position;    // 0 for vendor apps
};

// The apps one resolver token names, each at most once.
struct nrc_policy_app_list {
    const nrc_policy_app_entry **items;
    size_t count;
    size_t capacity;
};

struct nrc_policy_decl_list {
    const nrc_policy_decl **items;
    size_t count;
};

// A lowered condition: "and" and "or" over leaves, before it enters the node table.
struct nrc_policy_lowered {
    const char *kind;  // "and", "or" or "leaf"
    uint64_t child_count;
    nrc_policy_lowered **children;
    nrc_policy_leaf *leaf;  // set exactly for a leaf
};

// Lowered trees waiting for their owners' records, appended after the rule trees.
struct nrc_policy_tree_list {
    nrc_policy_lowered **items;
    size_t count;
};

// Who owns a condition: decides which fields and reads it may use.
enum { NRC_POLICY_IN_RULE = 0, NRC_POLICY_IN_RELABEL = 1, NRC_POLICY_IN_CLASSIFIER = 2, NRC_POLICY_IN_SCORE = 3 };

// One entry per distinct shaper name: rules bind to its record and mark it named.
struct nrc_policy_shaper_entry {
    const nrc_policy_decl *decl;
    bool valid;             // a record was produced
    uint32_t record_index;  // into the model's shapers when valid
    bool named;             // some rule names it
};

// Zeroed at the start of every run and discarded when it returns.
struct nrc_policy_ctx {
    const nrc_policy_ir *module;
    nrc_policy_inputs inputs;
    nrc_policy_result *result;
    nrc_diag *diag;
    bool failed;  // sticky: every routine returns at once once it is set
    size_t note_capacity;
    nrc_policy_decl_list registry[8];  // by declaration kind, in declaration order
    nrc_policy_app_entry *vendor_apps;  // vocabulary order
    size_t vendor_count;
    nrc_policy_app_entry *customer_apps;  // id order once lowered
    size_t customer_count;
    nrc_policy_strmap resolver;  // token -> nrc_policy_app_list
    nrc_policy_str *candidates;  // tokens naming exactly one app, in byte order
    size_t candidate_count;
    nrc_policy_strmap chain_map;  // chain name -> uint32_t index into the model's chains
    nrc_policy_strmap declared_maps;
    nrc_policy_strmap shaper_map;  // name -> nrc_policy_shaper_entry
    nrc_policy_strmap category_map;
    size_t condition_capacity;
    nrc_policy_str score_term_name;
    nrc_policy_tree_list classifier_trees;  // classifier by classifier, value by value
    nrc_policy_tree_list score_trees;       // score by score, term by term
};

// Positions of the front end's records packed as the notes carry them.
inline uint64_t nrc_policy_position(const nrc_policy_pos &pos) {
    return uint64_t{pos.line} | uint64_t{pos.column} << 32;
}

// Sets the failed flag and records code E_INTERNAL with message unless diag holds one.
void nrc_policy_internal(nrc_policy_ctx *ctx, const char *message);

// Allocation and texts.
void *nrc_policy_alloc(nrc_policy_ctx *ctx, size_t count, size_t size);
nrc_policy_str nrc_policy_copy(nrc_policy_ctx *ctx, const char *text, size_t length);
struct nrc_policy_str_at {
    nrc_policy_str text;
    uint64_t position;
};
nrc_policy_str_at nrc_policy_copy_pos(nrc_policy_ctx *ctx, const char *c_string, uint64_t position);
nrc_policy_str nrc_policy_bytes(const char *c_string);
bool nrc_policy_equal(nrc_policy_str a, nrc_policy_str b);
int nrc_policy_compare(nrc_policy_str a, nrc_policy_str b);
// Quoted for a message; "" (after setting the failed flag) when quoting fails.
const char *nrc_policy_quote(nrc_policy_ctx *ctx, nrc_policy_str text);
nrc_policy_str nrc_policy_where(nrc_policy_ctx *ctx, const char *file, uint64_t position);

// Notes.
void nrc_policy_add(nrc_policy_ctx *ctx, uint32_t severity, const char *code, const char *file,
                    uint64_t position, const char *format, ...) __attribute__((format(printf, 6, 7)));
// The same with the arguments as a list; args is consumed.
void nrc_policy_addv(nrc_policy_ctx *ctx, uint32_t severity, const char *code, const char *file,
                     uint64_t position, const char *format, va_list args);
bool nrc_policy_has_errors(const nrc_policy_ctx *ctx);

// String maps.
bool nrc_policy_map_init(nrc_policy_ctx *ctx, nrc_policy_strmap *map, size_t capacity);
void *nrc_policy_map_get(const nrc_policy_strmap *map, nrc_policy_str key);
bool nrc_policy_map_put(nrc_policy_ctx *ctx, nrc_policy_strmap *map, nrc_policy_str key, void *value);
// The keys in map order (arena array of map->count texts; null when empty).
nrc_policy_str *nrc_policy_map_keys(nrc_policy_ctx *ctx, const nrc_policy_strmap *map, size_t *count);

// Rules on texts.
bool nrc_policy_valid_text(nrc_policy_str text, size_t maximum);
bool nrc_policy_valid_name(nrc_policy_str text);
bool nrc_policy_valid_slug(nrc_policy_str text);
bool nrc_policy_identifier(nrc_policy_str text);
bool nrc_policy_numbered_parameter(nrc_policy_str text);

// Values.
nrc_policy_value nrc_policy_text_value(nrc_policy_ctx *ctx, const char *kind, nrc_policy_str text);
nrc_policy_value nrc_policy_number_value(const char *kind, uint32_t number);
nrc_policy_value *nrc_policy_clone_values(nrc_policy_ctx *ctx, const nrc_policy_value *values, size_t count);
nrc_policy_str nrc_policy_value_key(nrc_policy_ctx *ctx, const nrc_policy_value *value);
bool nrc_policy_parse_ip(nrc_policy_ctx *ctx, nrc_policy_str text, nrc_policy_value *value, const char **family);
bool nrc_policy_parse_mac(nrc_policy_ctx *ctx, nrc_policy_str text, nrc_policy_value *value);

// Suggestions: the candidate nearest to word by edit distance over lower-cased characters,
// ties to the first in byte order; {null, 0} when there is none.
nrc_policy_str nrc_policy_suggestion(nrc_policy_ctx *ctx, nrc_policy_str word, const nrc_policy_str *candidates,
                                     size_t count);
nrc_policy_str nrc_policy_map_suggestion(nrc_policy_ctx *ctx, nrc_policy_str word);
nrc_policy_str nrc_policy_chain_suggestion(nrc_policy_ctx *ctx, nrc_policy_str word);
nrc_policy_str nrc_policy_shaper_suggestion(nrc_policy_ctx *ctx, nrc_policy_str word);
nrc_policy_str nrc_policy_category_suggestion(nrc_policy_ctx *ctx, nrc_policy_str word);

// Lowering steps, in the driver's order. Each returns false only with the failed flag set.
bool nrc_policy_registry_init(nrc_policy_ctx *ctx);
bool nrc_policy_load_vendor(nrc_policy_ctx *ctx);
bool nrc_policy_load_categories(nrc_policy_ctx *ctx);
bool nrc_policy_lower_apps(nrc_policy_ctx *ctx);
bool nrc_policy_build_resolver(nrc_policy_ctx *ctx);
bool nrc_policy_lower_maps(nrc_policy_ctx *ctx);
bool nrc_policy_lower_chains(nrc_policy_ctx *ctx);
bool nrc_policy_lower_shapers(nrc_policy_ctx *ctx);
bool nrc_policy_lower_classifiers(nrc_policy_ctx *ctx);
bool nrc_policy_lower_scores(nrc_policy_ctx *ctx);
void nrc_policy_drop_unused_shapers(nrc_policy_ctx *ctx);
bool nrc_policy_finish_maps(nrc_policy_ctx *ctx);

// Condition lowering: the lowered tree, or null when any note was added in it (or on an
// internal failure).
nrc_policy_lowered *nrc_policy_lower_condition(nrc_policy_ctx *ctx, const nrc_pred *tree, int context);
// True when the tree is within max_conditions_per_rule leaves and max_condition_depth
// levels; false after the notes. owner_kind is the word the notes use ("policy", ...).
bool nrc_policy_check_condition_limits(nrc_policy_ctx *ctx, const char *file, uint64_t position,
                                       const char *owner_kind, nrc_policy_str owner_name,
                                       const nrc_policy_lowered *root);
nrc_policy_lowered *nrc_policy_make_leaf(nrc_policy_ctx *ctx, const char *file, uint64_t position,
                                         nrc_policy_str field, const char *op, const nrc_policy_value *values,
                                         size_t count);
// The literals of a comparison as a list (the single literal as a list of one), or null
// after a note.
const nrc_pred_literal *nrc_policy_comparison_literals(nrc_policy_ctx *ctx, const nrc_pred *node, bool membership,
                                                       bool list_allowed, bool ordered, size_t *count);

// The condition node table.
bool append_item(nrc_policy_ctx *ctx, const nrc_policy_lowered *node, uint32_t *index);
bool append_condition_tree(nrc_policy_ctx *ctx, const nrc_policy_lowered *root, uint32_t *index);
bool append_classifier_branches(nrc_policy_ctx *ctx);
bool append_score_terms(nrc_policy_ctx *ctx);
enum { NRC_FIND_NOT = 0, NRC_FIND_NEGATED_OPERATOR = 1, NRC_FIND_APP = 2 };
const nrc_pred *find_expression(nrc_policy_ctx *ctx, const nrc_pred *tree, int kind);

// Categories, classifiers, vendors and the language gate that condition lowering asks.
bool nrc_policy_category_value(nrc_policy_ctx *ctx, const nrc_pred_literal *literal, nrc_policy_value *out);
bool nrc_policy_classifier_field(const char *field);
bool nrc_policy_classifier_declared(nrc_policy_ctx *ctx, const char *file, uint64_t position, const char *field,
                                    bool *valid);
bool nrc_policy_classifier_value(nrc_policy_ctx *ctx, const char *field, const nrc_pred_literal *literal,
                                 nrc_policy_value *out);
bool nrc_policy_vendor_value(nrc_policy_ctx *ctx, const nrc_pred_literal *literal, nrc_policy_value *out);
bool nrc_policy_norruby_1_4(nrc_policy_ctx *ctx, const char *file, uint64_t position, const char *feature);
// The leaf of a map read, or null after a note.
nrc_policy_lowered *nrc_policy_map_leaf(nrc_policy_ctx *ctx, const nrc_pred *node, const char *field_name);

// Rules.
bool lower_rules(nrc_policy_ctx *ctx);
bool nrc_policy_rule_action(nrc_policy_ctx *ctx, const nrc_policy_decl *rule, bool *has_shaper,
                            uint32_t *shaper_index);
bool guarantees_scope(nrc_policy_ctx *ctx, const nrc_pred *tree);
bool nrc_policy_shaper_key_unsupported(const char *key);
void nrc_policy_warn_unused_shapers(nrc_policy_ctx *ctx);
bool lower_instant(nrc_policy_ctx *ctx, nrc_policy_str rule_name, const char *attribute, const nrc_policy_pos &pos,
                   const char *text, uint64_t *out);
int64_t civil_days(int64_t year, unsigned month, unsigned day);
// The instant as YYYY-MM-DDTHH:MM:SSZ into a buffer of at least 48 bytes.
void nrc_policy_render_instant(int64_t instant, char *out);

// App resolution: the one app a token names, or null after a note.
const nrc_policy_app_entry *nrc_policy_resolve_app(nrc_policy_ctx *ctx, const char *file, uint64_t position,
                                                   nrc_policy_str token);
bool nrc_policy_app_value(nrc_policy_ctx *ctx, const char *file, uint64_t position, nrc_policy_str token,
                          nrc_policy_value *out);
