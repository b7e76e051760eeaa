#include "support/oracle.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace nvtest {

bool oracles_required() {
    const char *required = std::getenv("NV_REQUIRE_ORACLES");
    if (required != nullptr && *required != '\0' && std::strcmp(required, "0") != 0) return true;
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

bool have_program(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

} // namespace nvtest
