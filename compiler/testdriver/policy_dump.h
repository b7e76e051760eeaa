// JSON dump of the policy IR a policy compilation collected: the declaration heads,
// the sources that declared an old language version, and each kind's body.
#pragma once

#include <string>

#include "frontend/policy_ir.h"

namespace nrc::testdriver {

std::string policy_ir_json(const nrc_policy_ir &ir);

// Appends the JSON object of a body of kinds map to score (2 to 7).
void policy_body_json(std::string &out, const nrc_policy_decl &d);

// Shared pieces for the body dumps. A position is ["file", line, column], or null when
// unset (all zero); a condition {"given": bool, "pos": position}; a text a JSON string,
// or null for a null text; a text list an array of those.
void policy_pos_json(std::string &out, const nrc_policy_pos &pos);
void policy_where_json(std::string &out, const nrc_policy_where &w);
void policy_text_json(std::string &out, const char *text);
void policy_texts_json(std::string &out, const char *const *texts, uint64_t count);

}  // namespace nrc::testdriver
