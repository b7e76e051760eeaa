// The whole policy compilation as the test driver runs it: sources through the front end
// (where-clauses lowered against the policy's own condition fields), the policy build
// against the driver's small vendor-app table, the encoder, and the file written out.
#pragma once

#include <string>
#include <vector>

namespace nrc::testdriver {

// The policy's condition fields, as the command line hands them to the front end.
std::vector<std::string> policy_fields();

// Writes the verified .nvpc of the sources to path. False with the reason in *error: the
// front end's diagnostic, one line per error note of the build, or the encoder's message;
// nothing is written then.
bool emit_policy(const std::vector<std::string> &files, const std::string &path, std::string *error);

}  // namespace nrc::testdriver
