#include "api/api_event_stream.h"

#include <QLocale>

#include <vector>

#include "api/abortable_work.h"
#include "api/api_connection.h"
#include "api/api_error.h"
#include "api/api_wire.h"
#include "api/deadline.h"
#include "api/socket/nv_app_api.h"

namespace kit {

namespace {
constexpr std::size_t kReadSize = 65536;
constexpr std::size_t kMessageSize = 512;
}  // namespace

struct APIEventStream::Core {
    std::shared_ptr<APIWire> wire;
    double idleLimit;
    SSEParser parser;
    std::vector<SSEParser::Record> records;
    std::deque<SSEEvent> pending;
    bool ended = false;
    mutable std::mutex retryLock;
    std::optional<std::int64_t> retry;

    std::optional<SSEEvent> takePending() {
        if (pending.empty()) return std::nullopt;
        SSEEvent event = std::move(pending.front());
        pending.pop_front();
        return event;
    }

    std::optional<SSEEvent> nextBlocking();
};

std::optional<SSEEvent> APIEventStream::Core::nextBlocking() {
    if (auto event = takePending()) return event;
    std::vector<char> buffer(kReadSize);
    while (!ended) {
        const Deadline idle(idleLimit);
        char message[kMessageSize] = {};
        std::size_t n = 0;
        const std::int32_t rc = nv_app_api_read_stream(wire->pointer(), buffer.data(), buffer.size(), &n,
                                                       idle.remainingMilliseconds(), message, sizeof message);
        std::exception_ptr error;
        if (rc == NV_APP_API_OK) {
            records.clear();
            try {
                parser.feed(std::string_view(buffer.data(), n), records);
            } catch (const SSEParser::Failure &f) {
                error = std::make_exception_ptr(APIConnectionError::malformed(f.message()));
            }
            if (!error) {
                for (SSEParser::Record &r : records)
                    if (r.asEvent()) pending.push_back(std::move(std::get<0>(r.payload)));
                {
                    std::lock_guard guard(retryLock);
                    retry = parser.reconnectionTime();
                }
                if (auto event = takePending()) return event;
                continue;
            }
        } else if (rc == NV_APP_API_END) {
            parser.finish();
            ended = true;
            wire->close();
            return takePending();
        } else if (rc == NV_APP_API_IDLE) {
            error = std::make_exception_ptr(APIConnectionError::transport(idleMessage(idleLimit)));
        } else {
            error = wire->failure(rc, message);
        }
        ended = true;
        pending.clear();
        wire->close();
        std::rethrow_exception(error);
    }
    return std::nullopt;
}

APIEventStream::APIEventStream(std::shared_ptr<APIWire> wire, std::shared_ptr<SerialQueue> queue,
                               std::string requestID, APIHeaders headers, double idleLimit)
    : requestID_(std::move(requestID)), headers_(std::move(headers)), core_(std::make_shared<Core>()),
      queue_(std::move(queue)) {
    core_->wire = std::move(wire);
    core_->idleLimit = idleLimit;
}

APIEventStream::~APIEventStream() { close(); }

QCoro::Task<std::optional<SSEEvent>> APIEventStream::next(CancelToken token) {
    std::shared_ptr<Core> core = core_;
    QCoro::Task<std::optional<SSEEvent>> task = performAbortable<std::optional<SSEEvent>>(
        *queue_, [core] { return core->nextBlocking(); }, [core] { core->wire->abort(); }, std::move(token));
    co_return co_await std::move(task);
}

void APIEventStream::close() {
    core_->wire->abort();
    // The item keeps the connection's state and the queue alive until it has run there, after any
    // read in progress has returned.
    std::shared_ptr<Core> core = core_;
    std::shared_ptr<SerialQueue> queue = queue_;
    queue_->submit(SerialQueue::Item{[core, queue] { core->wire->close(); }, [core] { core->wire->close(); }});
}

std::optional<std::int64_t> APIEventStream::reconnectionTime() const {
    std::lock_guard guard(core_->retryLock);
    return core_->retry;
}

std::string APIEventStream::idleMessage(double idleLimit) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const QString limit = locale.toString(idleLimit, 'f', QLocale::FloatingPointShortest);
    return "nv-dpi sent no event or heartbeat for " + limit.toStdString() + " s.";
}

QCoro::Task<std::shared_ptr<APIEventStream>> APIConnection::events(std::string path,
                                                                   std::optional<std::string> lastEventID,
                                                                   double idleLimit, CancelToken token) {
    auto wire = std::make_shared<APIWire>();
    auto queue = std::make_shared<SerialQueue>("api-events");
    std::function<std::shared_ptr<APIEventStream>()> open = [wire, queue, endpoint = endpoint_, timeout = timeout_,
                                                             path, lastEventID, idleLimit] {
        const Deadline deadline(timeout);
        const std::string requestID = newRequestID();
        APIRequest request;
        request.target = path;
        request.headers = {{"Accept", "text/event-stream"}};
        if (lastEventID) request.headers.emplace("Last-Event-ID", *lastEventID);
        request.success = {200};
        request.maxResponseBytes = maxResponseBytes;
        try {
            wire->connect(endpoint, deadline);
            wire->send(request, requestID, {}, deadline);
            auto [status, headers] = wire->readHead(deadline);
            if (status != 200) {
                const APIBytes body = wire->readBody(maxResponseBytes, deadline);
                decode(DataStep::of<APIJSONValue>(), status, headers, body, requestID, {});
            }
            if (headers.single("x-request-id") != requestID)
                throw APIConnectionError::malformed("The event stream's X-Request-ID does not echo request " +
                                                    requestID + ".");
            if (mediaType(headers.single("content-type")) != "text/event-stream")
                throw APIConnectionError::malformed("The event stream is not text/event-stream.");
            return std::make_shared<APIEventStream>(wire, queue, requestID, std::move(headers), idleLimit);
        } catch (...) {
            wire->close();
            throw;
        }
    };
    QCoro::Task<std::shared_ptr<APIEventStream>> task = performAbortable<std::shared_ptr<APIEventStream>>(
        *queue, std::move(open), [wire] { wire->abort(); }, std::move(token));
    co_return co_await std::move(task);
}

}  // namespace kit
