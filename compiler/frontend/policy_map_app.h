// Bodies of the map, app and relabel declarations of a policy source, and their
// readers.
#pragma once

#include <stdint.h>

#include <mruby.h>

#include "frontend/policy_types.h"

struct policy_reader;
struct nrc_policy_decl;

// A named set of addresses or URLs, listed inline or kept in a file. Wrong values are
// kept as flags with their positions: the policy back end words those diagnostics.
struct nrc_policy_map {
    const char *key;       // String or Symbol; null when absent or invalid
    const char *file;      // null when absent or invalid
    uint64_t member_count;
    const char **members;  // null when there are none or the list is invalid
    int64_t capacity;      // 0 when absent or invalid
    bool has_key;
    bool has_file;
    bool has_members;
    bool has_capacity;
    bool key_invalid;       // neither String nor Symbol
    bool file_invalid;      // not a String, or holds a NUL byte
    bool members_invalid;   // not an Array, or an element is not a String or holds NUL
    bool capacity_invalid;  // not an Integer
    nrc_policy_pos key_pos;  // zero when the property is absent, as are the others
    nrc_policy_pos file_pos;
    nrc_policy_pos members_pos;
    nrc_policy_pos capacity_pos;
};

// A customer app the policy adds to the vocabulary.
struct nrc_policy_app {
    int64_t id;
    const char *slug;
    const char *category;
};

// A condition under which traffic is given another app.
struct nrc_policy_relabel {
    nrc_policy_where where;  // absent condition when not given
    int64_t priority;
    int64_t set_app_count;
    const char *set_app;     // null when absent
    bool replaces_dns;
    nrc_policy_pos set_app_pos;  // the declaration's location when no position was kept
};

// Fill d's body from the record's attributes Hash (keys already checked) and its
// @positions value. They raise in the interpreter; the collection step reports it.
void nrc_policy_read_map(policy_reader *r, nrc_policy_decl *d, mrb_value attributes,
                         mrb_value positions);
void nrc_policy_read_app(policy_reader *r, nrc_policy_decl *d, mrb_value attributes,
                         mrb_value positions);
void nrc_policy_read_relabel(policy_reader *r, nrc_policy_decl *d, mrb_value attributes,
                             mrb_value positions);
