// Test-only: runs .nrb files through the front-end stages built so far and renders
// the outcome as text, so front-end tests are tables of fixture and expected output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "frontend/diag.h"
#include "frontend/policy_ir.h"
#include "frontend/vm_bounds.h"

namespace nrc::testdriver {

struct Outcome {
    int status = 0;     // 0 when every stage succeeded
    std::string text;   // the diagnostic line (as printed) or the JSON dump, newline-terminated
};

// The diagnostic as nrc_diag_print writes it.
std::string diag_text(const nrc_diag &diag);

// Opens one VM, installs the declaration language with `fields` as the catalogue's
// field paths and the policy prelude, parses and runs each file in the order given,
// collects the declarations and closes everything again. A signature run refuses
// policy declarations after each source and dumps the records; a policy run lowers the
// where-clauses (against `fields`) and dumps the policy IR and the policy build of it
// against a small vendor-app table. With `lower`, a signature run lowers its deferred
// blocks after collection too and the dump holds the lowered trees. A nonzero
// `arena_budget` replaces the arena's default byte budget; non-null `limits` replace the
// interpreter's default bounds.
Outcome run_frontend(const std::vector<std::string> &files, const std::vector<std::string> &fields,
                     bool policy = false, bool lower = false, size_t arena_budget = 0,
                     const nrc_vm_limits *limits = nullptr);

// The same run as a policy compilation, leaving the collected declarations in ir (which
// must be empty; clear it with nrc_policy_ir_clear). False with diag set.
bool collect_policy(const std::vector<std::string> &files, const std::vector<std::string> &fields,
                    nrc_policy_ir *ir, nrc_diag *diag);

}  // namespace nrc::testdriver
