// Bodies of rules ("policy") and rule chains ("policy_chain") and their readers.
// Values are copied as written; the back end judges them, using the positions and
// presence flags kept here to place its messages.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mruby.h>

#include "frontend/policy_types.h"

struct nrc_policy_schedule {
    nrc_policy_pos pos;  // where "schedule" was written
    uint64_t day_count;
    const char **days;
    bool has_days;
    const char *start;
    const char *end;
    int64_t utc_offset;
};

struct nrc_policy_rule {
    const char *chain;
    int64_t chain_position;
    bool has_chain_position;
    nrc_policy_where where;
    const char *action;
    const char *note;  // may hold NUL bytes: note_length is its true length
    uint64_t option_count;
    const char **options;
    const char *shaper;
    bool shaper_invalid;
    nrc_policy_pos action_pos;
    nrc_policy_schedule *schedule;
    nrc_policy_pos starts_at_pos;
    const char *starts_at;
    nrc_policy_pos expires_at_pos;
    const char *expires_at;
    bool enabled;
    bool all_traffic;
    uint64_t note_length;
};

struct nrc_policy_chain {
    int64_t chain_position;
    bool has_chain_position;
    const char *mode;
};

// Read the attributes (already checked against the kind's property list) into `d`;
// raise with the reader's messages on a malformed value.
void nrc_policy_read_rule(policy_reader *r, nrc_policy_decl *d, mrb_value attributes,
                          mrb_value positions);
void nrc_policy_read_chain(policy_reader *r, nrc_policy_decl *d, mrb_value attributes,
                           mrb_value positions);
