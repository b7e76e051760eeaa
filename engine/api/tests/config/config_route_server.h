/* The configuration routes served for tests and benchmarks: a running configuration loaded from a
 * file, the real loop on a local socket, and an executor stepped by a thread that stands in for
 * the engine's control loop. One per process (routes register once). */
#pragma once

#include <atomic>
#include <string>

#include <sys/types.h>

namespace configtest {

/* A valid engine configuration rooted at dir, with the values the tests vary. */
std::string document(const std::string &dir, const std::string &subnet = "192.168.0.0/16", int stats = 0,
                     const std::string &handler = "/opt/norvane/libexec/crash_handler",
                     const std::string &api = "{\"enabled\": false}");

/* Loads the file as the running configuration with its version: 0 or -1. */
int load_running(const std::string &path);

/* What the live-apply function does (0 reloads the live parts like the engine; 1 fails with a
 * message; 2 fails without one). */
extern std::atomic<int> apply_mode;

/* Starts serving: 0, or -1 with a message on standard error. */
int serve(const std::string &config_path, const std::string &socket_path);
/* Stops the control thread, the executor and the loop. */
void stop_serving();

} /* namespace configtest */
