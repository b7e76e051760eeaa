// Scripted stand-ins for nrc: bash scripts written into a private folder, run through
// Compiler.Path. Every script records its process id (and may record more) so a test
// can check that nothing outlives a run, and the fixture points TMPDIR at a private
// folder so a test can check that every run removed its temporary directory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "nvpolicy/compiler.h"
#include "support/temp_dir.h"

namespace nvtest {

class ScriptedNrc {
 public:
  ScriptedNrc();
  ~ScriptedNrc();
  ScriptedNrc(const ScriptedNrc&) = delete;
  ScriptedNrc& operator=(const ScriptedNrc&) = delete;

  // A compiler whose executable runs body under bash. "$PIDS" names the file that
  // holds the recorded process ids and "$ARGS" the file that receives the arguments.
  nv::nvpolicy::Compiler compiler(const std::string& body,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // A script that prints text on standard output and exits with status.
  nv::nvpolicy::Compiler answering(const std::string& text, int status = 0);

  std::string script_path() const { return dir_ / "nrc"; }
  std::string tmpdir() const { return dir_ / "tmp"; }
  const std::string& dir() const { return dir_.path(); }
  // Entries left in the private TMPDIR.
  std::vector<std::string> leftovers() const;
  // The arguments of the last run, one per element.
  std::vector<std::string> last_args() const;
  // True once every recorded process has ended (waits for it, within reason).
  bool processes_gone() const;

 private:
  temp_dir dir_;
  std::string saved_tmpdir_;
  bool had_tmpdir_ = false;
  int scripts_ = 0;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data, unsigned mode = 0644);

}  // namespace nvtest
