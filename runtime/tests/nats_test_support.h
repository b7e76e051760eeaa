#pragma once

/* What the NATS tests stand on: a real nats-server on loopback, a raw-protocol subscriber
 * (nats_wire.py), and payloads read back by independent tools (protoc --decode against a
 * hand-written schema, the lz4 program for frames). */

#include <cJSON.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_test_support.h"
#include "config_test_support.h"

namespace nv_test {

inline const std::string kFlowlogProto = std::string(NV_TEST_SOURCE_DIR) + "/flowlog_message.proto";

/* protoc's text form of one FlowLogMessage, or "protoc failed: ..." */
inline std::string protoc_decode(const PrivateDir &dir, const std::string &payload, const std::string &name = "msg") {
    const std::string file = dir / (name + ".bin");
    write_file(file, payload);
    const std::string proto_dir = std::string(NV_TEST_SOURCE_DIR);
    return run_command("protoc --proto_path='" + proto_dir + "' --decode=FlowLogMessage flowlog_message.proto < '" +
                       file + "' 2>&1 || echo 'protoc failed'");
}

inline std::string lz4_decode(const PrivateDir &dir, const std::string &frame, const std::string &name = "frame") {
    const std::string file = dir / (name + ".lz4");
    write_file(file, frame);
    return run_command("lz4 -d -c '" + file + "' 2>/dev/null");
}

} /* namespace nv_test */

extern char **environ;

namespace nv_test {

inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/* Polls cond every 20 ms for up to timeout_ms. */
template <class Cond>
bool wait_until(Cond cond, int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/* A child process with its standard output and error in a file; killed at the end. */
class child_process {
public:
    child_process() = default;
    child_process(const std::vector<std::string> &argv, const std::string &log) { start(argv, log); }
    ~child_process() { kill_now(SIGKILL); }
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;

    void start(const std::vector<std::string> &argv, const std::string &log) {
        log_ = log;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    void kill_now(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        int status;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }
    std::string output() const { return slurp(log_); }

private:
    pid_t pid_ = -1;
    std::string log_;
};

/* A real nats-server on loopback. Port -1 picks a free one; restart() comes back on the same. */
class nats_server {
public:
    nats_server(const PrivateDir &dir, std::vector<std::string> extra, int port = -1, std::string name = "nats")
        : dir_(dir.path()), extra_(std::move(extra)), port_(port), name_(std::move(name)) {
        start();
    }
    void start() {
        const std::string ports = dir_ + "/" + name_ + "-ports";
        ::mkdir(ports.c_str(), 0700);
        std::vector<std::string> argv = {"nats-server",      "-a", "127.0.0.1", "-p", std::to_string(port_),
                                         "--ports_file_dir", ports};
        argv.insert(argv.end(), extra_.begin(), extra_.end());
        process_.start(argv, dir_ + "/" + name_ + ".log");
        const std::string file = ports + "/nats-server_" + std::to_string(process_.pid()) + ".ports";
        ready_ = wait_until([&] { return slurp(file).find("\"nats\"") != std::string::npos; });
        if (!ready_) return;
        cJSON *doc = cJSON_Parse(slurp(file).c_str());
        const char *url = cJSON_GetStringValue(cJSON_GetArrayItem(cJSON_GetObjectItem(doc, "nats"), 0));
        if (url != nullptr) port_ = std::atoi(std::strrchr(url, ':') + 1);
        cJSON_Delete(doc);
    }
    void kill9() { process_.kill_now(SIGKILL); }
    void restart() {
        kill9();
        start();
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string url(const std::string &scheme = "nats", const std::string &host = "127.0.0.1") const {
        return scheme + "://" + host + ":" + std::to_string(port_);
    }
    std::string log() const { return process_.output(); }

private:
    std::string dir_;
    std::vector<std::string> extra_;
    int port_;
    std::string name_;
    child_process process_;
    bool ready_ = false;
};

inline const std::string kNatsWire = std::string(NV_TEST_SOURCE_DIR) + "/nats_wire.py";

/* One published message as the raw subscriber saw it. */
struct wire_message {
    std::string subject;
    std::string content_type, content_encoding, schema, msg_id;
    std::string payload;
};

inline std::vector<wire_message> parse_wire_lines(const std::string &text) {
    std::vector<wire_message> out;
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        cJSON *doc = cJSON_Parse(line.c_str());
        if (doc == nullptr) continue;
        wire_message m;
        m.subject = cJSON_GetStringValue(cJSON_GetObjectItem(doc, "subject"));
        const cJSON *h = cJSON_GetObjectItem(doc, "headers");
        auto header = [&](const char *k) {
            const char *v = cJSON_GetStringValue(cJSON_GetObjectItem(h, k));
            return std::string(v != nullptr ? v : "");
        };
        m.content_type = header("Content-Type");
        m.content_encoding = header("Content-Encoding");
        m.schema = header("Norvane-Wire-Schema");
        m.msg_id = header("Nats-Msg-Id");
        const std::string hex = cJSON_GetStringValue(cJSON_GetObjectItem(doc, "payload"));
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            m.payload.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out.push_back(std::move(m));
        cJSON_Delete(doc);
    }
    return out;
}

/* The raw-protocol subscriber, running until destroyed. */
class wire_subscriber {
public:
    wire_subscriber(const PrivateDir &dir, const std::string &url, const std::string &subject,
                    const std::string &name = "sub")
        : out_(dir / (name + ".jsonl")),
          process_({"/usr/bin/python3", kNatsWire, "sub", url, subject, out_}, dir / (name + ".log")) {
        ready_ = wait_until([&] { return process_.output().find("ready") != std::string::npos; });
    }
    bool ready() const { return ready_; }
    std::vector<wire_message> messages() const { return parse_wire_lines(slurp(out_)); }
    std::string log() const { return process_.output(); }

private:
    std::string out_;
    child_process process_;
    bool ready_ = false;
};

inline std::string js_create(const std::string &url, const std::string &stream, const std::string &subject) {
    return run_command("/usr/bin/python3 '" + kNatsWire + "' js-create '" + url + "' " + stream + " '" + subject +
                       "' 2>&1");
}

inline std::vector<wire_message> js_dump(const std::string &url, const std::string &stream) {
    return parse_wire_lines(run_command("/usr/bin/python3 '" + kNatsWire + "' js-dump '" + url + "' " + stream));
}

} /* namespace nv_test */
