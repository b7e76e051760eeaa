#pragma once

// One blocking HTTP/1.1 exchange over one connection to the engine's socket, on the socket
// client. Every call but abort() runs on the queue that owns the exchange; abort() may come from
// any thread at any time and ends a blocked call at once. The owner calls close() on every path.

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "api/api_bytes.h"
#include "api/api_headers.h"
#include "api/api_request.h"
#include "api/deadline.h"
#include "traffic/local_api.h"

struct nv_app_api_conn;

namespace kit {

class APIWire {
public:
    APIWire();
    ~APIWire();
    APIWire(const APIWire &) = delete;
    APIWire &operator=(const APIWire &) = delete;

    void connect(const LocalAPIEndpoint &endpoint, Deadline deadline);
    void send(const APIRequest &request, const std::string &requestID, const std::map<std::string, std::string> &extra,
              Deadline deadline);
    std::pair<int, APIHeaders> readHead(Deadline deadline);
    APIBytes readBody(std::int64_t max, Deadline deadline);
    void abort();
    void close();
    // The socket client's record, for a stream read on the queue that owns the exchange (only that
    // queue ever frees it); null before connect and after close.
    nv_app_api_conn *pointer() const { return pointer_; }

    // The error for a failed socket call: Cancelled once aborted, else the APIConnectionError
    // case of the code with the client's message.
    std::exception_ptr failure(std::int32_t code, const char *message);

    // The head's header block as the socket client takes it, after the wire's own rules;
    // exposed for the tests of those rules.
    static std::string headerBlock(const APIRequest &request, const std::string &requestID,
                                   const std::map<std::string, std::string> &extra);

private:
    std::mutex lock_;
    nv_app_api_conn *pointer_ = nullptr;
    bool aborted_ = false;
    int abortFd_ = -1;  // eventfd that ends the connect retry wait
};

}  // namespace kit
