// Private temporary directories for compiler runs: made with mkdtemp (mode 0700) in
// the system's temporary folder ($TMPDIR, else /tmp) and removed with everything in
// them, never following a link, when the run ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "nvpolicy/compiler.h"

namespace nv::nvpolicy {

class TempDir {
 public:
  // A fresh directory whose name begins with prefix.
  static base::Result<TempDir> make(std::string_view prefix);

  TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Hands the directory to the caller, who then removes it.
  std::string release();

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Removes path and everything under it; links are removed, never followed.
base::Error remove_tree(const std::string& path);

// Creates path exclusively (mode 0600) and writes data to it.
base::Error write_new_file(const std::string& path, std::string_view data);

bool validSourceName(std::string_view name);

// A private copy of the sources under <dir>/sources; the caller removes <dir>.
base::Result<std::string> snapshot(const std::vector<Source>& sources);

}  // namespace nv::nvpolicy
