#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include "api/socket/nv_app_api.h"

namespace socket_test {

struct ConnCloser {
    void operator()(nv_app_api_conn *c) const { nv_app_api_close(c); }
};
using Conn = std::unique_ptr<nv_app_api_conn, ConnCloser>;

// One call's code and message.
struct Outcome {
    int32_t code = 0;
    std::string message;
    friend bool operator==(const Outcome &, const Outcome &) = default;
    friend std::ostream &operator<<(std::ostream &o, const Outcome &x) {
        return o << x.code << " \"" << x.message << '"';
    }
};

inline Conn connect(const std::string &path, Outcome *out = nullptr, int32_t timeoutMs = 2000,
                    uint32_t uid = geteuid()) {
    char err[512] = {};
    int32_t status = 99;
    Conn c(nv_app_api_connect(path.c_str(), uid, timeoutMs, &status, err, sizeof err));
    if (out) *out = {status, c ? "" : err};
    return c;
}

inline Outcome checkPath(const std::string &path, uint32_t uid = geteuid()) {
    char err[512] = {};
    const int32_t rc = nv_app_api_check_socket_path(path.c_str(), uid, err, sizeof err);
    return {rc, err};
}

// The whole exchange: send, head, body.
struct Exchange {
    Outcome outcome;
    int32_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

inline Exchange exchange(const std::string &path, const char *method = "GET", const char *target = "/v1/x",
                         const char *headers = nullptr, const std::string *body = nullptr, size_t maxBytes = 1 << 24,
                         int32_t timeoutMs = 3000) {
    Exchange x;
    Conn c = connect(path, &x.outcome);
    if (!c) return x;
    char err[512] = {};
    int32_t rc = nv_app_api_send(c.get(), method, target, headers, body ? body->data() : nullptr,
                                 body ? body->size() : 0, body != nullptr, timeoutMs, err, sizeof err);
    if (rc == 0) rc = nv_app_api_read_head(c.get(), timeoutMs, err, sizeof err);
    if (rc == 0) {
        x.status = nv_app_api_status(c.get());
        for (size_t i = 0; i < nv_app_api_header_count(c.get()); ++i)
            x.headers.emplace_back(nv_app_api_header_name(c.get(), i), nv_app_api_header_value(c.get(), i));
        void *data = nullptr;
        size_t len = 0;
        rc = nv_app_api_read_body(c.get(), maxBytes, timeoutMs, &data, &len, err, sizeof err);
        if (rc == 0) {
            x.body.assign(static_cast<char *>(data), len);
            std::free(data);
        }
    }
    x.outcome = {rc, rc == 0 ? "" : err};
    return x;
}

}  // namespace socket_test
