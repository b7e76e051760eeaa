#pragma once

// The server-sent events parser of the engine's event streams: bytes in chunks cut anywhere,
// lines ended by CR LF, LF or a lone CR, events and comments out in stream order. A value type
// with no I/O; one line and one event's data are bounded so a misbehaving engine cannot make a
// stream hold more than about twice the limit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace kit {

struct SSEEvent {
    std::string id;    // the last event ID in force at dispatch; empty when none was ever sent
    std::string type;  // "message" when the stream named none
    std::string data;  // data lines joined by LF, without a trailing LF

    SSEEvent() = default;
    SSEEvent(std::string id, std::string type, std::string data)
        : id(std::move(id)), type(std::move(type)), data(std::move(data)) {}
    friend bool operator==(const SSEEvent &, const SSEEvent &) = default;
};

class SSEParser {
public:
    // 1 MiB plus 256 bytes: the default bound of one line and of one event's data.
    static constexpr std::int64_t maxEventBytes = 1048832;

    // What one line yields: an event, or a comment's text.
    struct Record {
        std::variant<SSEEvent, std::string> payload;

        static Record event(SSEEvent e) {
            Record r;
            r.payload.emplace<0>(std::move(e));
            return r;
        }
        static Record comment(std::string text) {
            Record r;
            r.payload.emplace<1>(std::move(text));
            return r;
        }
        const SSEEvent *asEvent() const { return std::get_if<0>(&payload); }
        const std::string *asComment() const { return std::get_if<1>(&payload); }

        friend bool operator==(const Record &, const Record &) = default;
    };

    // A limit exceeded; thrown by feed, after which the owner feeds no more.
    class Failure : public Error {
    public:
        explicit Failure(const std::string &message) : Error(message) {}
        const std::string &message() const { return description(); }
        friend bool operator==(const Failure &a, const Failure &b) { return a.message() == b.message(); }
    };

    explicit SSEParser(std::int64_t maxEventBytes = SSEParser::maxEventBytes) : maxBytes_(maxEventBytes) {}

    // The records that these bytes complete, in stream order. An empty chunk changes nothing.
    std::vector<Record> feed(std::string_view bytes);
    // The same, appended to records, so a reader that keeps one list allocates nothing per chunk.
    // On a Failure the records of this chunk are not appended.
    void feed(std::string_view bytes, std::vector<Record> &records);
    // End of input: an unfinished line and an event without its blank line are dropped; the last
    // event ID, the ID buffer, the reconnection time and the first-line mark stay.
    void finish();

    const std::optional<std::int64_t> &reconnectionTime() const { return reconnectionTime_; }
    const std::string &lastEventID() const { return lastEventID_; }
    std::int64_t maxBytes() const { return maxBytes_; }

private:
    // Interprets one complete line, without its terminator.
    std::optional<Record> processLine(std::string_view line);
    std::optional<Record> dispatch();

    std::optional<std::int64_t> reconnectionTime_;
    std::string lastEventID_;
    std::int64_t maxBytes_;
    std::string line_;
    bool afterCR_ = false;
    bool firstLine_ = true;
    std::string data_;
    std::string eventType_;
    std::string idBuffer_;
};

}  // namespace kit
