#include "base/sys_error.h"

#include <cctype>
#include <cstring>

namespace nv::base {

std::string SysError::message() const {
  std::string text = std::strerror(code);
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1]))))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error sys_error(int code) { return Error(std::make_shared<SysError>(code)); }

}  // namespace nv::base
