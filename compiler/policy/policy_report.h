// The report of a policy build, for the command line to render: every note sorted, the
// warnings apart, how the app names and slugs the policy compares with resolved, which
// relabels override which vendor apps, the rules' notes, the ceilings and the artefact's
// identities.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "frontend/diag.h"
#include "frontend/ir_arena.h"
#include "frontend/policy_ir.h"
#include "policy/nvpc/limits.h"
#include "policy/policy.h"

extern "C" {

typedef struct nrc_policy_report_inputs {
    const nrc_policy_ir *module;     // present exactly when model is
    const nrc_policy_model *model;
    uint64_t live_app_count;
    const nrc_policy_live_app *live_apps;
    nrc_nvpc_limits ceilings;
    nrc_policy_str revision;          // 16 lower-case hex digits or empty
    nrc_policy_str source_bundle_id;  // 16 lower-case hex digits or empty
    uint64_t note_count;
    const nrc_policy_note *notes;
} nrc_policy_report_inputs;

typedef struct nrc_policy_resolved_app {
    nrc_policy_str source_token;
    uint32_t id;
    nrc_policy_str name;
    nrc_policy_str slug;
    nrc_policy_str category;
    nrc_policy_str origin;   // "vendor" or "customer"
    nrc_policy_str storage;  // "vendor_slug" or "customer_app_id"
} nrc_policy_resolved_app;

typedef struct nrc_policy_label_override {
    uint32_t id;
    nrc_policy_str name;
    nrc_policy_str slug;
    nrc_policy_str category;
    uint64_t relabel_count;
    nrc_policy_str *relabels;
} nrc_policy_label_override;

typedef struct nrc_policy_rule_note {
    nrc_policy_str policy;
    nrc_policy_str text;
} nrc_policy_rule_note;

typedef struct nrc_policy_report {
    nrc_policy_str revision;
    nrc_policy_str source_bundle_id;
    nrc_nvpc_limits ceilings;
    uint64_t resolved_app_count;
    nrc_policy_resolved_app *resolved_apps;
    uint64_t override_count;
    nrc_policy_label_override *overrides;
    uint64_t note_count;
    nrc_policy_rule_note *notes;
    uint64_t warning_count;
    nrc_policy_note *warnings;
} nrc_policy_report;

// Fills the report and the sorted notes in the caller's arena. False, doing nothing,
// when diag already holds a failure; false with an E_INTERNAL diagnostic otherwise.
bool nrc_policy_report_build(const nrc_policy_report_inputs *inputs, nrc_ir *arena, nrc_policy_report *report,
                             uint64_t *sorted_count, nrc_policy_note **sorted, nrc_diag *diag);

}  // extern "C"
