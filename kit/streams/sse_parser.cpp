#include "streams/sse_parser.h"

#include <cstring>

#include "base/utf8_text.h"

namespace kit {

namespace {

constexpr char kLF = '\n';
constexpr char kCR = '\r';

// The first CR or LF at or after from; npos when there is none. Two vectorised scans: LF over the
// rest, then CR only up to that LF.
std::size_t lineEnd(std::string_view bytes, std::size_t from) {
    const char *begin = bytes.data() + from;
    const std::size_t rest = bytes.size() - from;
    const void *lf = std::memchr(begin, kLF, rest);
    const std::size_t span = lf ? std::size_t(static_cast<const char *>(lf) - begin) : rest;
    if (const void *cr = std::memchr(begin, kCR, span)) return from + std::size_t(static_cast<const char *>(cr) - begin);
    return lf ? from + span : std::string_view::npos;
}

// Text as UTF-8 with invalid sequences replaced; ASCII, by far the usual case, is copied as it is
// after a word-at-a-time check.
std::string decoded(std::string_view bytes) {
    std::size_t at = 0;
    std::uint64_t high = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        high |= word;
    }
    for (; at < bytes.size(); ++at) high |= std::uint8_t(bytes[at]);
    if ((high & 0x8080808080808080ull) == 0) return std::string(bytes);
    return repairedUtf8(bytes);
}

std::string limitMessage(const char *what, std::int64_t limit) {
    return std::string(what) + std::to_string(limit) + " bytes.";
}

// A non-empty run of ASCII digits whose value fits a signed 64-bit integer; leading zeros allowed.
std::optional<std::int64_t> retryValue(std::string_view value) {
    if (value.empty()) return std::nullopt;
    std::int64_t result = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (result > (INT64_MAX - digit) / 10) return std::nullopt;
        result = result * 10 + digit;
    }
    return result;
}

}  // namespace

std::vector<SSEParser::Record> SSEParser::feed(std::string_view bytes) {
    std::vector<Record> records;
    feed(bytes, records);
    return records;
}

void SSEParser::feed(std::string_view bytes, std::vector<Record> &records) {
    const std::size_t before = records.size();
    try {
        std::size_t at = 0;
        while (at < bytes.size()) {
            if (afterCR_) {
                afterCR_ = false;
                if (bytes[at] == kLF) {
                    ++at;
                    continue;
                }
            }
            const std::size_t end = lineEnd(bytes, at);
            const std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
            const std::string_view piece = bytes.substr(at, stop - at);
            // Checked before the bytes are kept, so an over-long line never grows the buffer.
            if (std::int64_t(line_.size() + piece.size()) > maxBytes_)
                throw Failure(limitMessage("An event stream line exceeds ", maxBytes_));
            if (end == std::string_view::npos) {
                line_.append(piece);
                break;
            }
            afterCR_ = bytes[end] == kCR;
            std::optional<Record> record;
            if (line_.empty()) {
                record = processLine(piece);
            } else {
                line_.append(piece);
                record = processLine(line_);
                line_.clear();
            }
            if (record) records.push_back(std::move(*record));
            at = end + 1;
        }
    } catch (...) {
        records.resize(before);
        throw;
    }
}

void SSEParser::finish() {
    line_.clear();
    data_.clear();
    eventType_.clear();
    afterCR_ = false;
}

std::optional<SSEParser::Record> SSEParser::processLine(std::string_view line) {
    if (firstLine_) {
        firstLine_ = false;
        if (line.size() >= 3 && std::memcmp(line.data(), "\xEF\xBB\xBF", 3) == 0) line.remove_prefix(3);
    }
    if (line.empty()) return dispatch();
    if (line.front() == ':') {
        line.remove_prefix(1);
        if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        return Record::comment(decoded(line));
    }
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    std::string_view value;
    if (colon != std::string_view::npos) {
        value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    // Invalid UTF-8 in a name never decodes to one of these ASCII names, so bytes compare alike.
    if (name == "data") {
        // With its LF the data may not pass the limit; checked before the bytes are kept.
        if (std::int64_t(data_.size() + value.size()) >= maxBytes_)
            throw Failure(limitMessage("An event's data exceeds ", maxBytes_));
        data_.append(value);
        data_.push_back(kLF);
    } else if (name == "event") {
        eventType_ = decoded(value);
    } else if (name == "id") {
        if (value.find('\0') == std::string_view::npos) idBuffer_ = decoded(value);
    } else if (name == "retry") {
        if (const auto retry = retryValue(value)) reconnectionTime_ = retry;
    }
    return std::nullopt;
}

std::optional<SSEParser::Record> SSEParser::dispatch() {
    lastEventID_ = idBuffer_;
    if (data_.empty()) {
        eventType_.clear();
        return std::nullopt;
    }
    data_.pop_back();
    Record record = Record::event(SSEEvent(lastEventID_, eventType_.empty() ? std::string("message") : eventType_,
                                           decoded(data_)));
    data_.clear();
    eventType_.clear();
    return record;
}

}  // namespace kit
