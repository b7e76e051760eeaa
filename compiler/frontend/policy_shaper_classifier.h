// Bodies of the shaper and classifier declarations of a policy source, and their
// readers.
#pragma once

#include <stdint.h>

#include <mruby.h>

#include "frontend/policy_types.h"

struct policy_reader;
struct nrc_policy_decl;

// One rate property of a shaper ("up", "down" or "rate"); all zero when absent.
struct nrc_policy_shaper_value {
    nrc_policy_pos pos;
    const char *value_text;  // the value when it is a String; null otherwise
    bool given;
    bool invalid;            // present but not a String
};

// A named bandwidth limit. Malformed rates and scope entries are kept as flags; the
// back end words their diagnostics, and reports every "unsupported" name.
struct nrc_policy_shaper {
    nrc_policy_shaper_value up;
    nrc_policy_shaper_value down;
    nrc_policy_shaper_value rate;
    nrc_policy_pos per_pos;  // zero when absent
    bool has_per;
    bool per_is_list;        // the "per" value is an Array
    bool per_invalid;        // some entry is neither String nor Symbol
    uint64_t per_count;
    const char **per;        // the accepted entries, in order
    uint64_t unsupported_count;
    const char **unsupported;         // settings the prelude accepted but we do not support
    nrc_policy_pos *unsupported_pos;  // index for index with unsupported
};

struct nrc_policy_classifier_value {
    const char *name;
    nrc_policy_pos pos;
    nrc_policy_where where;
};

// A mode and a list of named values, each with its own deferred condition.
struct nrc_policy_classifier {
    const char *mode;         // String or Symbol; null when absent or invalid
    nrc_policy_pos mode_pos;  // zero when absent
    bool has_mode;
    bool mode_invalid;        // neither String nor Symbol
    uint64_t value_count;     // values read so far; after collection, all of them
    nrc_policy_classifier_value *values;
};

void nrc_policy_read_shaper(policy_reader *r, nrc_policy_decl *d, mrb_value attributes,
                            mrb_value positions);
void nrc_policy_read_classifier(policy_reader *r, nrc_policy_decl *d, mrb_value attributes,
                                mrb_value positions);
