// Source migration: what a stored policy source becomes under this compiler. This
// compiler migrates a supported source to itself and refuses every other one with a
// coded reason.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "frontend/diag.h"

extern "C" {

typedef struct nrc_policy_migrated_source {
    char *name;
    char *from_version;
    const char *to_version;  // static canonical text
    bool changed;
    uint64_t step_count;
    char **steps;
    unsigned char *data;
    uint64_t data_length;
} nrc_policy_migrated_source;

bool nrc_policy_migrate_source(const char *name, const char *bytes, uint64_t length, nrc_policy_migrated_source *out,
                               nrc_diag *diag);
void nrc_policy_migrated_source_clear(nrc_policy_migrated_source *record);

}  // extern "C"
