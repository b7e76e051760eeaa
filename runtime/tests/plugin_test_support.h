#pragma once

/* Bundles made from the fixture plug-ins in private folders, and the loader's log. */

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "nv/nv_config.h"
#include "nv/nv_plugin_loader.h"
#include "support/oracle.h"
#include "support/temp_dir.h"

namespace plugin_test {

namespace fs = std::filesystem;

inline void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* A command's standard output; empty when it failed. */
inline std::string run(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    return pclose(pipe) == 0 ? out : std::string();
}

inline std::string quoted(const std::string &path) { return "'" + path + "'"; }

/* Copies a fixture to path with mode 0755 (owned by whoever runs the test). */
inline void install(const std::string &fixture, const std::string &path) {
    fs::copy_file(fixture, path, fs::copy_options::overwrite_existing);
    ::chmod(path.c_str(), 0755);
}

/* The manifest of folder as sha256sum writes it, in the manifest's "sha256:" form. */
inline void write_manifest(const std::string &folder, const std::string &names = "plugin.so") {
    const std::string sums = run("cd " + quoted(folder) + " && sha256sum " + names + " | sed 's/^/sha256:/'");
    ASSERT_FALSE(sums.empty()) << "sha256sum failed in " << folder;
    write_file(folder + "/.manifest.sha256", sums);
}

/* A bundle folder <root>/<id> with its files; the manifest unless told otherwise. */
struct bundle {
    std::string dir;
    std::string config;
    std::string so;
    std::string schema;
};

inline bundle make_bundle(const std::string &root, const std::string &id, const std::string &fixture,
                          bool manifest = true) {
    bundle b{root + "/" + id, root + "/" + id + "/plugin.jsonc", root + "/" + id + "/plugin.so",
             root + "/" + id + "/config.schema.json"};
    fs::create_directories(b.dir);
    write_file(b.config, "{\"id\": \"" + id + "\", \"enabled\": true, \"config\": {}}\n");
    write_file(b.schema, "{\"type\": \"object\"}\n");
    install(fixture, b.so);
    if (manifest) write_manifest(b.dir);
    return b;
}

/* Sets the trust mode for the test's duration. */
class trust_mode {
public:
    explicit trust_mode(bool strict) : saved_(g_config.plugin_trust_strict) { g_config.plugin_trust_strict = strict; }
    ~trust_mode() { g_config.plugin_trust_strict = saved_; }

private:
    bool saved_;
};

/* Standard error of the calls made while it lives (the runtime logs there). */
class log_capture {
public:
    log_capture() { testing::internal::CaptureStderr(); }
    ~log_capture() {
        if (!taken_) testing::internal::GetCapturedStderr();
    }
    std::string text() {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

inline bool has_line(const std::string &log, const std::string &level, const std::string &message) {
    return log.find("] " + level + " engine: " + message + "\n") != std::string::npos;
}

} /* namespace plugin_test */
