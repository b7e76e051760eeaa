// The policy build: a prepared compilation checked, lowered, encoded and reported. Every
// problem of the sources, the vocabulary's identity and ceilings or the encoding is a
// diagnostic of the report; only unreadable inputs and failures of the machine fail.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "cli/policy_compile.h"
#include "policy/nvpc/encode.h"
#include "policy/policy_report.h"

extern "C" {

typedef struct nrc_policy_build_result {
    nrc_ir arena;  // owns every text and array below
    nrc_nvpc_output artefact;
    nrc_policy_str revision;
    nrc_policy_str source_bundle_id;
    nrc_nvpc_limits ceilings;  // as read; the report shows the first six
    uint64_t resolved_app_count;
    nrc_policy_resolved_app *resolved_apps;
    uint64_t override_count;
    nrc_policy_label_override *vendor_labels_overridden;
    uint64_t note_count;
    nrc_policy_rule_note *notes;
    uint64_t warning_count;
    nrc_policy_diagnostic *warnings;
    uint64_t diagnostic_count;
    nrc_policy_diagnostic *diagnostics;  // sorted
    bool artefact_present;
} nrc_policy_build_result;

bool nrc_policy_build_paths(const nrc_policy_options *options, nrc_policy_build_result *result, nrc_diag *diag);
bool nrc_policy_build_sources(const nrc_policy_source *sources, uint64_t count, const nrc_vocabulary *vocabulary,
                              int64_t now, nrc_policy_build_result *result, nrc_diag *diag);
void nrc_policy_build_result_clear(nrc_policy_build_result *result);

}  // extern "C"
