// One child process with bounded output and time: started in its own process group
// with standard input from the null device and no descriptor of ours beyond the three
// standard ones, its output read into capped buffers, killed (group and all) when it
// runs out of time or floods a buffer, and given a short grace after it exits for its
// output pipes to reach end of file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace nv::nvpolicy {

struct ChildLimits {
  base::Duration Timeout;
  size_t MaxStdout = 0;
  size_t MaxStderr = 0;
  base::Duration StreamGrace = std::chrono::seconds(1);
};

struct ChildRun {
  std::string Stdout;
  std::string Stderr;
  bool Overflow = false;     // a buffer would have passed its cap
  bool TimedOut = false;     // the time limit ended the child
  bool StreamsOpen = false;  // the pipes stayed open past the grace after exit
  bool Exited = false;       // the child exited on its own (not by a signal)
  int ExitCode = -1;         // its exit code when Exited
  base::Error Err;           // why it could not be started or waited for, or how it ended
};

ChildRun run_child(const std::string& path, const std::vector<std::string>& args, const ChildLimits& limits);

}  // namespace nv::nvpolicy
