#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/wait.h>

#include "support/temp_dir.h"

namespace kit_test {

// A private directory (mode 0700) removed with everything in it when the value goes away.
class TempDir {
public:
    const std::filesystem::path &path() const { return path_; }

private:
    nvtest::temp_dir dir_;
    std::filesystem::path path_{dir_.path()};
};

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a shell command, feeding `input` to its standard input through a file; returns its
// exit status and standard output.
inline CommandResult runCommand(const std::string &command, const std::string &input = {}) {
    TempDir dir;
    const auto in = dir.path() / "stdin";
    if (FILE *f = std::fopen(in.c_str(), "wb")) {
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    }
    CommandResult result;
    FILE *p = popen((command + " < '" + in.string() + "'").c_str(), "r");
    if (!p) return result;
    std::array<char, 65536> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0) result.output.append(buffer.data(), n);
    const int status = pclose(p);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace kit_test
