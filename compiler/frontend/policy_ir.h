// The policy IR: every declaration a policy compilation's sources made, copied out of
// the interpreter into plain records in one arena, in declaration order. The
// where-clause lowering completes it and the policy back end lowers it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mruby.h>

#include "frontend/diag.h"
#include "frontend/ir_arena.h"
#include "frontend/policy_types.h"

#include "frontend/policy_map_app.h"
#include "frontend/policy_rule.h"
#include "frontend/policy_score.h"
#include "frontend/policy_shaper_classifier.h"

enum {
    NRC_POLICY_RULE = 0,
    NRC_POLICY_CHAIN = 1,
    NRC_POLICY_MAP = 2,
    NRC_POLICY_APP = 3,
    NRC_POLICY_RELABEL = 4,
    NRC_POLICY_SHAPER = 5,
    NRC_POLICY_CLASSIFIER = 6,
    NRC_POLICY_SCORE = 7,
};

// One declaration, allocated zeroed from the IR arena; `decl_kind` says which body
// member is meaningful. Fields a source does not set stay zero, null or false.
struct nrc_policy_decl {
    nrc_policy_decl *next;
    int32_t decl_kind;
    nrc_policy_pos pos;
    const char *name;
    union {
        nrc_policy_rule rule;
        nrc_policy_chain chain;
        nrc_policy_map map;
        nrc_policy_app app;
        nrc_policy_relabel relabel;
        nrc_policy_shaper shaper;
        nrc_policy_classifier classifier;
        nrc_policy_score score;
    };
};

// Zero-initialised means empty: no arena block and an empty list.
struct nrc_policy_ir {
    nrc_ir arena;
    nrc_policy_decl *first;
    nrc_policy_decl *last;
    uint64_t count;
    uint64_t old_language_count;
    const char **old_language_sources;  // sources declaring norruby "1.2" or "1.3"
};

extern "C" {

// Loads the policy prelude once, before any declaration was recorded; `policy_mode`
// non-zero for a policy compilation. Errors are "E_DECL" at "<policy-prelude>" 1:1.
int nrc_record_policy_install(mrb_state *mrb, int policy_mode, nrc_diag *diag);
// Sets *found to whether a policy-only declaration was recorded (false on failure).
int nrc_record_policy_present(mrb_state *mrb, uint8_t *found, nrc_diag *diag);
// Copies every record into `ir`, which must be empty; on failure the IR keeps the
// declarations appended before the failing one.
int nrc_record_policy_collect(mrb_state *mrb, nrc_policy_ir *ir, nrc_diag *diag);
// Releases everything the IR holds; the IR is empty afterwards.
void nrc_policy_ir_clear(nrc_policy_ir *ir);
// 1 when no policy-only declaration was recorded; otherwise "E577_unsupported_shape"
// at the first one. Leaves a diagnostic that already holds an error untouched.
int nrc_record_reject_policy(mrb_state *mrb, nrc_diag *diag);

}  // extern "C"
