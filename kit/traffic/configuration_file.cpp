#include "traffic/configuration_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "traffic/configuration_error.h"

namespace kit {

std::string readConfigurationFile(const std::filesystem::path &path) {
    const ConfigurationError unreadable("Cannot read the installed nv-dpi configuration at " + path.string() + ".");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw unreadable;
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > maximumConfigurationBytes) {
            ::close(fd);
            throw unreadable;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

} // namespace kit
