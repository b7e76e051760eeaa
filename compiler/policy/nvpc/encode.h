// The compiled policy encoder: turns a lowered policy model into the bytes of one `.nvpc`
// file, checks them with the full verifier and the configured ceilings, and only then hands
// out a copy. Every failure is one diagnostic whose message begins "nvpolicy: ".
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "frontend/diag.h"
#include "policy/nvpc/limits.h"
#include "policy/policy.h"
#include "verify/nvpolicy_verify.h"

extern "C" {

typedef struct nrc_nvpc_build_options {
    uint64_t source_bundle_id;  // written to header offset 24
    nrc_nvpc_limits limits;     // the configured engine ceilings
} nrc_nvpc_build_options;

// The file's bytes in one heap block owned by the artefact; empty (null, 0) before a build
// and after nrc_nvpc_output_clear.
typedef struct nrc_nvpc_output {
    uint8_t *bytes;
    size_t size;
} nrc_nvpc_output;

// True with output holding the verified file. report (optional) is zeroed at the start and
// filled when the verifier or the configured-ceiling check finds a fault. False at once,
// touching nothing but the report, when diag already holds a message or a code.
bool nrc_nvpc_build(const nrc_policy_model *model, const nrc_nvpc_build_options *options,
                    nrc_nvpc_output *output, nv_nvpolicy_verify_report *report, nrc_diag *diag);

// Frees the buffer and empties the artefact; null is allowed.
void nrc_nvpc_output_clear(nrc_nvpc_output *output);

}  // extern "C"
