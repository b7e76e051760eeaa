// JSON dump of what lowering made of the deferred blocks, one declaration a line.
#pragma once

#include <string>

#include "frontend/ir_arena.h"
#include "frontend/lowered.h"

namespace nrc::testdriver {

std::string lowered_json(const nrc_ir &ir);
// One predicate tree; null prints as null.
void lowered_where_json(std::string &out, const nrc_pred *where);

}  // namespace nrc::testdriver
