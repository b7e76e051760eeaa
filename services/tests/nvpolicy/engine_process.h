// The real nv-dpi with the API test plug-in installed in its plug-in root, serving its API on
// a private local socket; the plug-in's policy services answer the pages a test scripts.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scripted_server.h"

namespace nvtest {

class EngineProcess {
 public:
  EngineProcess();
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  bool ready() const { return dir_.ok(); }
  // Starts the engine and waits until its API serves; false (with the log) when it did not.
  bool start(std::string* log);
  const std::string& socket() const { return socket_; }
  std::string dir() const { return dir_.path(); }

  // Every later call of service answers page with the status word.
  void answer(const std::string& service, int32_t status, const std::vector<uint8_t>& page) const;
  // The requests service received so far.
  std::vector<std::vector<uint8_t>> calls(const std::string& service) const;

 private:
  std::string log_text() const;
  nv::testing::PrivateDir dir_;
  std::string socket_, script_, log_;
  pid_t pid_ = -1;
};

}  // namespace nvtest
