#pragma once

// One server-sent event stream from the engine, on a socket connection and an "api-events" queue
// of its own, so a read that waits for events never holds up the connection's requests. next()
// hands out one event at a time, reading only when none is waiting; a stream that stays silent
// for its idle limit fails. close() may come from any thread; destroying the stream closes it.
// A stream never reconnects: once ended it returns nothing.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "api/api_headers.h"
#include "base/cancel_token.h"
#include "streams/sse_parser.h"

namespace kit {

class APIWire;
class SerialQueue;

class APIEventStream {
public:
    // The idle limit callers pass unless they have reason to choose another.
    static constexpr double defaultIdleLimit = 45.0;

    APIEventStream(std::shared_ptr<APIWire> wire, std::shared_ptr<SerialQueue> queue, std::string requestID,
                   APIHeaders headers, double idleLimit);
    ~APIEventStream();
    APIEventStream(const APIEventStream &) = delete;
    APIEventStream &operator=(const APIEventStream &) = delete;

    // The next event; nothing once the stream has ended. Reads run on the stream's queue in the
    // order they were asked for.
    QCoro::Task<std::optional<SSEEvent>> next(CancelToken token = {});
    // Shuts the socket down at once (a blocked read fails with Cancelled) and frees the connection
    // on the stream's queue. Any thread, any number of times.
    void close();

    const std::string &requestID() const { return requestID_; }
    const APIHeaders &headers() const { return headers_; }
    // The last valid "retry" the engine sent, kept after the stream ends.
    std::optional<std::int64_t> reconnectionTime() const;

    // "nv-dpi sent no event or heartbeat for <limit> s.", the limit in the user's locale.
    static std::string idleMessage(double idleLimit);

private:
    // What only the stream's queue touches, and the retry copy any thread may read.
    struct Core;

    std::string requestID_;
    APIHeaders headers_;
    std::shared_ptr<Core> core_;
    std::shared_ptr<SerialQueue> queue_;
};

}  // namespace kit
