#pragma once

#include <string>

namespace nvtest {

/* A private folder (mode 0700) under $TMPDIR (or /tmp), in canonical form, removed with its
 * contents at the end of the scope. Trust checks refuse world-writable parents such as /tmp
 * itself, so tests put sockets, configs and stores in one of these. */
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    std::string operator/(const std::string &name) const { return file(name); }

private:
    std::string path_;
};

} // namespace nvtest
