// Test-only: the field names the front end is given, from the field catalogue the
// driver's options name.
#pragma once

#include <string>
#include <vector>

namespace nrc::testdriver {

// The built-in default when neither a catalogue file nor a schema root is given; both
// are merged, the file first. Names lose a leading "flow.". False with the
// diagnostic line in *error.
bool catalog_fields(const std::string &catalog_file, const std::vector<std::string> &schema_roots,
                    std::vector<std::string> *fields, std::string *error);

}  // namespace nrc::testdriver
