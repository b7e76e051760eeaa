// Preparing a policy compilation: the sources are read, checked for their version
// directive and syntax, run in the NorRuby VM and their where-clauses lowered, against
// the engine vocabulary read from its JSON file. Every problem in the sources is kept
// as a preflight diagnostic; only failures of the machine end the preparation.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "frontend/diag.h"
#include "frontend/ir_arena.h"
#include "frontend/policy_ir.h"
#include "policy/nvpc/limits.h"
#include "policy/policy.h"

extern "C" {

typedef struct nrc_policy_diagnostic {
    uint32_t severity;  // 0 error, 1 warning
    const char *code;
    const char *file;  // may be null
    uint32_t line;     // 0 when unknown
    uint32_t column;
    const char *message;
    uint64_t message_length;
} nrc_policy_diagnostic;

typedef struct nrc_policy_options {
    const char *sources;
    const char *vocabulary;
    int64_t now;
} nrc_policy_options;

typedef struct nrc_policy_source {
    const char *name;
    const char *bytes;
    uint64_t length;
} nrc_policy_source;

// The engine vocabulary as read. Apps are sorted by id, slug, name and category.
typedef struct nrc_vocabulary {
    nrc_policy_str source_bundle_id;
    uint64_t app_count;
    nrc_policy_live_app *apps;
    nrc_nvpc_limits ceilings;
    bool categories_present;
    uint64_t category_count;
    nrc_policy_category_input *categories;
    uint64_t vendor_count;
    nrc_policy_vendor_input *vendors;
} nrc_vocabulary;

typedef struct nrc_policy_compilation {
    nrc_ir arena;
    nrc_policy_ir ir;
    nrc_policy_result result;  // filled only by nrc_compile_policy
    nrc_vocabulary vocabulary;
    uint64_t preflight_count;
    uint64_t preflight_capacity;
    nrc_policy_diagnostic *preflight;
    bool source_ready;
} nrc_policy_compilation;

bool nrc_prepare_policy(const nrc_policy_options *options, nrc_policy_compilation **out, nrc_diag *diag);
bool nrc_prepare_policy_sources(const nrc_policy_source *sources, uint64_t count, const nrc_vocabulary *vocabulary,
                                nrc_policy_compilation **out, nrc_diag *diag);
// Compiles straight to the policy model and stops at the first problem.
bool nrc_compile_policy(const nrc_policy_options *options, nrc_policy_compilation **out, nrc_diag *diag);
void nrc_policy_compilation_clear(nrc_policy_compilation *compilation);

const nrc_policy_result *nrc_policy_compilation_result(const nrc_policy_compilation *compilation);
const nrc_vocabulary *nrc_policy_compilation_vocabulary(const nrc_policy_compilation *compilation);
const nrc_policy_ir *nrc_policy_compilation_source(const nrc_policy_compilation *compilation);
const nrc_policy_diagnostic *nrc_policy_compilation_preflight(const nrc_policy_compilation *compilation,
                                                              uint64_t *count);

}  // extern "C"
