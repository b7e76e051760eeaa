#include "policy/nvpc/limits.h"

#include <stddef.h>
#include <stdio.h>

namespace {

struct Ceiling {
    const char *name;
    uint32_t nrc_nvpc_limits::*field;
    uint32_t fallback;
    uint32_t hard;
};

const Ceiling kCeilings[] = {
    {"max_chains", &nrc_nvpc_limits::max_chains, 32, 64},
    {"max_rules", &nrc_nvpc_limits::max_rules, 512, 2048},
    {"max_conditions_per_rule", &nrc_nvpc_limits::max_conditions_per_rule, 16, 32},
    {"max_condition_depth", &nrc_nvpc_limits::max_condition_depth, 4, 8},
    {"max_values_per_leaf", &nrc_nvpc_limits::max_values_per_leaf, 256, 1024},
    {"max_relabels", &nrc_nvpc_limits::max_relabels, 256, 1024},
    {"max_shapers", &nrc_nvpc_limits::max_shapers, 64, 256},
    {"max_classifiers", &nrc_nvpc_limits::max_classifiers, 8, 8},
    {"max_classifier_values", &nrc_nvpc_limits::max_classifier_values, 256, 256},
    {"max_scores", &nrc_nvpc_limits::max_scores, 4, 4},
    {"max_score_terms", &nrc_nvpc_limits::max_score_terms, 8, 8},
    {"max_score_bytes", &nrc_nvpc_limits::max_score_bytes, 67108864, 1073741824},
};

}  // namespace

nrc_nvpc_limits nrc_nvpc_default_limits(void) {
    nrc_nvpc_limits limits{};
    for (const Ceiling &c : kCeilings) limits.*c.field = c.fallback;
    return limits;
}

bool nrc_nvpc_validate_limits(const nrc_nvpc_limits *ceilings, nrc_diag *diag) {
    if (diag && (diag->message || diag->code)) return false;
    if (!ceilings) {
        nrc_diag_set(diag, nullptr, 1, 1, nullptr, "nvpolicy: missing limits");
        return false;
    }
    for (const Ceiling &c : kCeilings) {
        uint32_t value = ceilings->*c.field;
        if (value >= 1 && value <= c.hard) continue;
        char message[96];
        snprintf(message, sizeof message, "nvpolicy: %s is %u, expected 1..%u", c.name, value, c.hard);
        nrc_diag_set(diag, nullptr, 1, 1, nullptr, message);
        return false;
    }
    return true;
}
