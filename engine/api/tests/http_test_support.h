/* A loop serving the test routes on a private Unix socket, and a raw client for it. */
#pragma once

#include <string>
#include <vector>

#include "api/api_loop.h"

namespace apitest {

/* Registers the test routes once per process (the registry is sealed by the first server). */
void register_test_routes();

struct Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool closed = false; /* the server closed after this answer */
    std::string header(const std::string &name) const;
};

class Server {
public:
    explicit Server(const nv_api_limits *limits = nullptr);
    ~Server();
    const std::string &path() const { return path_; }
    nv_api *api() const { return api_; }

private:
    std::string dir_;
    std::string path_;
    nv_api *api_ = nullptr;
    void *state_ = nullptr;
};

class Client {
public:
    explicit Client(const std::string &path);
    ~Client();
    bool connected() const { return fd_ >= 0; }
    void send(const std::string &bytes);
    /* Reads one answer; status 0 when the connection closed first. */
    Reply read(int timeout_ms = 5000);
    /* True when the server closes the connection within the time. */
    bool closed_within(int timeout_ms);
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string buffer_;
};

std::string get(const std::string &target, const std::string &extra = "");

} // namespace apitest
