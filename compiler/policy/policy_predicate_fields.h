// The fields a policy condition may read, their types, the owners that may read them,
// and the texts the condition notes list them with.
#pragma once

#include <stdbool.h>

enum {
    NRC_FIELD_APP = 0,
    NRC_FIELD_IP = 1,
    NRC_FIELD_PORT = 2,
    NRC_FIELD_PROTOCOL = 3,
    NRC_FIELD_HOSTNAME = 4,
    NRC_FIELD_MAC = 5,
    NRC_FIELD_TEXT = 6,
    NRC_FIELD_U32 = 7,
    NRC_FIELD_SNI = 8,
    NRC_FIELD_JA4 = 9,
    NRC_FIELD_BUILD = 10,
};

struct nrc_policy_field_info {
    const char *name;  // without "flow."
    int type;
    bool relabel;  // relabels may read it too
};

// The table entry of a field, or null when the field is not in the table.
const nrc_policy_field_info *nrc_policy_find_field(const char *name);
// "==, in, !=, and not in" and its siblings, by field type.
const char *nrc_policy_operator_choices(int type);
// The readable fields of an owner, as the notes list them.
const char *nrc_policy_context_fields(int context);
