// Test-only: compiles policy sources as the command line will (front end, policy build
// against the driver's small vendor-app table, encoder) and writes the .nvpc file.
#pragma once

#include <string>
#include <vector>

#include "testdriver/frontend_dump.h"

namespace nrc::testdriver {

// Status 0 with the file written to path; status 1 with the one diagnostic line, or the
// build's error notes one per line, in text.
Outcome emit_policy(const std::vector<std::string> &files, const std::vector<std::string> &fields,
                    const std::string &path);

}  // namespace nrc::testdriver
