// The engine ceilings a compiled policy is held to: twelve configured limits, each within
// 1..its hard ceiling, checked in table order.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "frontend/diag.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nrc_nvpc_limits {
    uint32_t max_chains;
    uint32_t max_rules;
    uint32_t max_conditions_per_rule;
    uint32_t max_condition_depth;
    uint32_t max_values_per_leaf;
    uint32_t max_relabels;
    uint32_t max_shapers;
    uint32_t max_classifiers;
    uint32_t max_classifier_values;
    uint32_t max_scores;
    uint32_t max_score_terms;
    uint32_t max_score_bytes;
} nrc_nvpc_limits;

nrc_nvpc_limits nrc_nvpc_default_limits(void);

// True when every ceiling lies in 1..its hard ceiling. False at once when diag already
// holds a message or a code; otherwise false with "nvpolicy: <name> is <value>, expected
// 1..<hard>" for the first failing ceiling, or "nvpolicy: missing limits" for null.
bool nrc_nvpc_validate_limits(const nrc_nvpc_limits *ceilings, nrc_diag *diag);

#ifdef __cplusplus
}
#endif
