// The policy build as the test driver runs it: a small vendor-app table, default
// ceilings, and a JSON dump of the result's model and notes.
#pragma once

#include <string>

#include "frontend/policy_ir.h"
#include "policy/policy.h"

namespace nrc::testdriver {

// Four vendor apps ("Acme Video", "DNS", "Chat", "zoom") with default ceilings.
nrc_policy_inputs policy_test_inputs();

// {"built": ..., "diagnostic": ..., "model": {...}, "notes": [...]} of one build of ir.
std::string policy_build_json(const nrc_policy_ir &ir);

// The same dump of a result the caller built; diag may be empty.
std::string policy_result_json(const nrc_policy_result &result, bool ok, const nrc_diag &diag);

}  // namespace nrc::testdriver
