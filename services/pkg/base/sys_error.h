// Errors of the operating system as values: the errno code stays readable through
// any wrapping (as<SysError>()), and the text is the system's own description in
// lower case ("no such file or directory").
#pragma once

#include "base/error.h"

namespace nv::base {

class SysError final : public ErrorValue {
 public:
  explicit SysError(int code) : code(code) {}
  std::string message() const override;
  const int code;
};

Error sys_error(int code);

}  // namespace nv::base
