// The policy compiler nrc as this package runs it: which executable, the limits of
// one run, and the runs themselves (build, verify, inspect, compat, discover,
// migrate). Every run starts the executable as a child process, hands it files in a
// private temporary directory and reads one JSON answer from its standard output.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/result.h"

namespace nv::nvpolicy {

inline constexpr base::Duration kDefaultCompilerTimeout = std::chrono::seconds(60);
inline constexpr int64_t kDefaultMaxStdoutBytes = 4194304;
inline constexpr int64_t kDefaultMaxStderrBytes = 65536;

// One policy source file handed to nrc; Name is relative to the sources directory.
struct Source {
  std::string Name;
  std::string Data;
  friend bool operator==(const Source&, const Source&) = default;
};

// What one run of the child answered: its standard output and exit status, or the
// error that makes the run untrustworthy (Exit then says how it ended, or -1).
struct Invocation {
  std::string Stdout;
  int Exit = -1;
  base::Error Err;
};

struct Vocabulary;
struct Report;
struct Diagnostic;
struct Capabilities;
struct InspectedChain;
struct InspectedRule;
struct InspectedShaper;
struct MigratedSource;
struct MigrationRecord;

struct BuildResult;
struct InspectResult;
struct MigrateResult;

struct Compiler {
  std::string Path;  // absolute path of nrc; empty means none is selected
  base::Duration Timeout{0};
  int64_t MaxStdoutBytes = 0;
  int64_t MaxStderrBytes = 0;

  // One run of nrc with these arguments; the operation only names the run in errors.
  Invocation invoke(std::string_view operation, const std::vector<std::string>& args) const;

  base::Result<BuildResult> Build(const std::vector<Source>& sources, std::chrono::system_clock::time_point now,
                                  const Vocabulary& vocabulary) const;
  base::Error Verify(const std::string& artifact) const;
  base::Result<InspectResult> Inspect(const std::string& artifact) const;
  base::Result<Capabilities> Compat() const;
  base::Result<std::vector<Source>> Discover(const std::vector<Source>& sources) const;
  base::Result<MigrateResult> Migrate(const std::vector<Source>& sources) const;

  // nrc policy migrate on path, answering for the expected sources; with all set the
  // answer may hold several sources and must hold every .nrb among them.
  base::Result<std::vector<MigratedSource>> migrationSnapshot(const std::string& path,
                                                             const std::vector<Source>& expected, bool all) const;
};

// The executable named by NV_COMPILER_PATH, else nrc on the search path.
base::Result<Compiler> SelectCompiler();

}  // namespace nv::nvpolicy
