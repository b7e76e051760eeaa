// Stand-in for the dump of map to score bodies while its own file is not in this tree.
#if !__has_include("testdriver/policy_dump_kinds.cpp")
#include "testdriver/policy_dump.h"

namespace nrc::testdriver {

void policy_body_json(std::string &out, const nrc_policy_decl &) { out += "{}"; }

}  // namespace nrc::testdriver
#endif
