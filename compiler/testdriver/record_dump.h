// JSON dump of the declaration records a signature compilation collected.
#pragma once

#include <string>

#include "frontend/ir_arena.h"

namespace nrc::testdriver {

std::string records_json(const nrc_ir &ir);

}  // namespace nrc::testdriver
