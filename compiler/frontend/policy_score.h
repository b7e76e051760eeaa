// Body of the score declaration of a policy source, and its reader.
#pragma once

#include <stdint.h>

#include <mruby.h>

#include "frontend/policy_types.h"

struct policy_reader;
struct nrc_policy_decl;

// The state of one score property as the prelude handed it over: where it was
// written, whether it was written, and whether the prelude could read its value.
struct nrc_policy_score_value {
    nrc_policy_pos pos;  // zero when absent
    bool given;
    bool valid;
};

// One rating and its threshold; a missing number stays 0 with its flag false.
struct nrc_policy_band {
    int64_t rating;
    int64_t threshold;
    bool has_rating;
    bool has_threshold;
};

// One measure of a term: "count", "windows", "distinct", or whatever the source named.
struct nrc_policy_measure {
    const char *name;
    nrc_policy_pos pos;
    bool args_ok;      // the prelude's verdict on the form of the arguments
    bool has_windows;  // a "windows" measure with an argument
    bool limit_given;  // a limit was written (false included)
    bool limit_set;    // a limit was written and is not false
    int64_t windows;
    int64_t limit;
    const char *distinct;  // the field path of a "distinct" measure
};

// One weighted term with its own deferred condition and its measures.
struct nrc_policy_term {
    const char *name;
    const char *label;  // null when not given
    nrc_policy_pos pos;
    uint64_t measure_count;  // measures read so far; after collection, all of them
    nrc_policy_measure *measures;
    nrc_policy_where where;  // absent condition when not given
    nrc_policy_score_value weight_value;
    nrc_policy_score_value max_value;
    int64_t weight;
    int64_t max;
    uint64_t repeated_count;  // term options given more than once
    const char **repeated;
    nrc_policy_pos *repeated_pos;
};

struct nrc_policy_score {
    nrc_policy_score_value title_value;
    nrc_policy_score_value scale_value;
    nrc_policy_score_value bands_value;
    nrc_policy_score_value window_value;
    nrc_policy_score_value per_value;
    nrc_policy_score_value capacity_value;
    nrc_policy_score_value eviction_value;
    const char *title;
    const char *per;
    const char *eviction;
    int64_t scale_low;
    int64_t scale_high;
    int64_t window;
    int64_t capacity;
    uint64_t band_count;
    nrc_policy_band *bands;
    uint64_t term_count;  // terms read so far; after collection, all of them
    nrc_policy_term *terms;
    uint64_t repeated_count;  // attributes given more than once
    const char **repeated;
    uint64_t unknown_count;   // attributes the prelude did not know
    const char **unknown;
    nrc_policy_pos *repeated_pos;
    nrc_policy_pos *unknown_pos;
};

void nrc_policy_read_score(policy_reader *r, nrc_policy_decl *d, mrb_value attributes,
                           mrb_value positions);
