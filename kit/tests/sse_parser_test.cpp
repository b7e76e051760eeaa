// The event-stream parser: line ends across chunks, the field rules, the two limits, finish(), and
// agreement with eventsource-parser over random chunkings of well-formed streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/json5.h"
#include "streams/sse_parser.h"
#include "support/oracle.h"
#include "test_support.h"

using kit::SSEEvent;
using kit::SSEParser;
using Record = SSEParser::Record;
using namespace std::string_literals;

namespace kit {
void PrintTo(const SSEParser::Record &r, std::ostream *os) {
    if (const SSEEvent *e = r.asEvent())
        *os << "event{id=\"" << e->id << "\", type=\"" << e->type << "\", data=\"" << e->data << "\"}";
    else
        *os << "comment{\"" << *r.asComment() << "\"}";
}
}  // namespace kit

namespace {

Record event(std::string data, std::string type = "message", std::string id = "") {
    return Record::event(SSEEvent(std::move(id), std::move(type), std::move(data)));
}

struct Outcome {
    std::vector<Record> records;
    std::string failure;  // empty when every chunk was taken
};

// Feeds the chunks in order, stopping at the first failure as the stream reader does.
Outcome run(const std::vector<std::string> &chunks, std::int64_t limit = SSEParser::maxEventBytes,
            SSEParser *keep = nullptr) {
    SSEParser local(limit);
    SSEParser &parser = keep ? *keep : local;
    Outcome out;
    for (const std::string &chunk : chunks) {
        try {
            for (Record &r : parser.feed(chunk)) out.records.push_back(std::move(r));
        } catch (const SSEParser::Failure &f) {
            out.failure = f.message();
            break;
        }
    }
    return out;
}

struct Case {
    const char *name;
    std::vector<std::string> chunks;
    std::vector<Record> records;
    std::string failure = {};
    std::int64_t limit = SSEParser::maxEventBytes;
};

}  // namespace

TEST(SSEParser, Table) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::vector<Case> cases = {
        {"one event", {"data: a\n\n"}, {event("a")}},
        {"two data lines and a type", {"data: a\ndata: b\nevent: snapshot_end\n\n"}, {event("a\nb", "snapshot_end")}},
        {"CR then LF across chunks is one line end", {"data: a\r", "\ndata: b\n\n"}, {event("a\nb")}},
        {"CR CR ends a line and then the event", {"data: x\r\r"}, {event("x")}},
        {"CR, LF and CR LF mixed", {"data: a\r\ndata: b\rdata: c\n\r\n"}, {event("a\nb\nc")}},
        {"split event comes with its blank line", {"da", "ta: hel", "lo\n", "\n"}, {event("hello")}},
        {"several events in stream order", {"data: 1\n\ndata: 2\n\ndata: 3\n\n"}, {event("1"), event("2"), event("3")}},
        {"data without colon and with an empty value", {"data\n\ndata:\n\n"}, {event(""), event("")}},
        {"blank after id only sets the last ID", {"id: 7\n\ndata: a\n\ndata: b\n\nid: 8\ndata: c\n\n"},
         {event("a", "message", "7"), event("b", "message", "7"), event("c", "message", "8")}},
        {"an id with NUL is ignored, bare id empties", {"id: 5\n\nid: 6\0x\ndata: a\n\nid\ndata: b\n\n"s},
         {event("a", "message", "5"), event("b")}},
        {"comments", {": ping\n:\n:  x\n"}, {Record::comment("ping"), Record::comment(""), Record::comment(" x")}},
        {"one space dropped, case-sensitive names, unknown names ignored",
         {"data:  two\nData: no\nfoo: bar\nevent\n\n"}, {event(" two")}},
        {"byte-order mark on the first line only", {bom + "data: x\n\n" + bom + "data: y\n\n"}, {event("x")}},
        {"invalid UTF-8 becomes U+FFFD", {"data: a\xff\xfe" "b\n\n"}, {event("a\xEF\xBF\xBD\xEF\xBF\xBD" "b")}},
        {"limit 10: a 10-byte line passes", {"data:12345\n\n"}, {event("12345")}, "", 10},
        {"limit 10: an 11-byte line fails before its end", {"data:123456"}, {}, "An event stream line exceeds 10 bytes.",
         10},
        {"limit 10: 9 bytes of data pass", {"data:1234\ndata:1234\n\n"}, {event("1234\n1234")}, "", 10},
        {"limit 10: 10 bytes of data fail", {"data:12345\ndata:12345\n\n"}, {}, "An event's data exceeds 10 bytes.", 10},
        {"a chunk that completes an event then fails loses it", {"data: a\n\n12345678901"}, {},
         "An event stream line exceeds 10 bytes.", 10},
    };
    for (const Case &c : cases) {
        const Outcome out = run(c.chunks, c.limit);
        EXPECT_EQ(out.records, c.records) << c.name;
        EXPECT_EQ(out.failure, c.failure) << c.name;
    }
}

TEST(SSEParser, DefaultLineLimitIsCheckedAsBytesArrive) {
    const std::string full(std::size_t(SSEParser::maxEventBytes), 'x');
    EXPECT_EQ(run({full.substr(0, 5), full.substr(5), "\n"}).failure, "");
    const Outcome over = run({full, "x"});
    EXPECT_EQ(over.failure, "An event stream line exceeds 1048832 bytes.");
}

TEST(SSEParser, RetryTakesDigitsThatFitOnly) {
    SSEParser parser;
    EXPECT_EQ(parser.reconnectionTime(), std::nullopt);
    run({"retry: 3000\n"}, SSEParser::maxEventBytes, &parser);
    EXPECT_EQ(parser.reconnectionTime(), 3000);
    for (const char *bad : {"retry: 3s\n", "retry:\n", "retry: -1\n", "retry: +5\n", "retry: 92233720368547758070\n",
                            "retry: 9223372036854775808\n"}) {
        run({bad}, SSEParser::maxEventBytes, &parser);
        EXPECT_EQ(parser.reconnectionTime(), 3000) << bad;
    }
    run({"retry: 09223372036854775807\n"}, SSEParser::maxEventBytes, &parser);
    EXPECT_EQ(parser.reconnectionTime(), INT64_MAX);
}

TEST(SSEParser, FinishDropsTheOpenEventAndKeepsTheRest) {
    SSEParser parser;
    EXPECT_EQ(run({"retry: 5\nid: 9\ndata: x\n"}, SSEParser::maxEventBytes, &parser).records, std::vector<Record>{});
    parser.finish();
    EXPECT_EQ(run({"\n"}, SSEParser::maxEventBytes, &parser).records, std::vector<Record>{});
    EXPECT_EQ(parser.lastEventID(), "9");
    EXPECT_EQ(run({"data: y\n\n"}, SSEParser::maxEventBytes, &parser).records, std::vector<Record>{event("y", "message", "9")});
    EXPECT_EQ(parser.reconnectionTime(), 5);
    // A CR that ended the last line before finish() no longer swallows a following LF.
    parser.feed("data: z\r");
    parser.finish();
    EXPECT_EQ(run({"\ndata: w\n\n"}, SSEParser::maxEventBytes, &parser).records,
              std::vector<Record>{event("w", "message", "9")});
}

TEST(SSEParser, EmptyChunkChangesNothing) {
    SSEParser parser;
    parser.feed("data: a\r");
    EXPECT_TRUE(parser.feed("").empty());
    EXPECT_EQ(parser.feed("\n\n"), std::vector<Record>{event("a")});
}

namespace {

std::string base64(const std::string &bytes) {
    static const char *table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = unsigned(std::uint8_t(bytes[i])) << 16 | unsigned(std::uint8_t(bytes[i + 1])) << 8 |
                           unsigned(std::uint8_t(bytes[i + 2]));
        for (int k = 18; k >= 0; k -= 6) out += table[(v >> k) & 63];
    }
    if (i < bytes.size()) {
        unsigned v = unsigned(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= unsigned(std::uint8_t(bytes[i + 1])) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A well-formed stream of the shape the comparison covers: no byte-order mark, every "id" line
// inside an event that has data, "retry" values of a few digits, and a final LF so no lone CR is
// left waiting at the end. Comments and unknown fields are mixed in; values carry colons, spaces
// and characters of two to four bytes.
std::string wellFormedStream(std::mt19937 &rng) {
    auto pick = [&](std::size_t n) { return std::size_t(rng() % n); };
    static const std::vector<std::string> pieces = {"a", "b", "z", " ", ":", "x:y", "7", "\xC3\xA9", "\xE6\x97\xA5",
                                                    "\xF0\x9F\x99\x82", "data", "id", "  "};
    static const std::vector<std::string> ends = {"\n", "\r", "\r\n"};
    auto value = [&] {
        std::string v;
        for (std::size_t k = pick(6); k > 0; --k) v += pieces[pick(pieces.size())];
        return v;
    };
    std::string out;
    for (std::size_t events = 1 + pick(6); events > 0; --events) {
        std::vector<std::string> lines;
        for (std::size_t k = 1 + pick(3); k > 0; --k) {
            const std::size_t form = pick(4);
            lines.push_back(form == 0 ? "data" : form == 1 ? "data:" + value() : "data: " + value());
        }
        if (pick(2)) lines.push_back((pick(2) ? "event: " : "event:") + value());
        if (pick(2)) lines.push_back(pick(4) ? "id: " + value() : "id");
        if (pick(3) == 0) lines.push_back(": " + value());
        if (pick(4) == 0) lines.push_back("note: " + value());
        if (pick(4) == 0) lines.push_back("retry: " + std::to_string(pick(100000)));
        std::shuffle(lines.begin(), lines.end(), rng);
        for (const std::string &line : lines) out += line + ends[pick(3)];
        out += ends[pick(3)];
        if (pick(5) == 0) out += ends[pick(3)];
    }
    return out + "\n";
}

std::vector<std::vector<std::string>> chunkings(const std::string &stream, std::mt19937 &rng) {
    std::vector<std::vector<std::string>> out;
    out.push_back({stream});
    std::vector<std::string> bytes;
    for (const char c : stream) bytes.emplace_back(1, c);
    out.push_back(bytes);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> cut;
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t n = 1 + rng() % 9;
            cut.push_back(stream.substr(at, n));
            at += n;
        }
        out.push_back(cut);
    }
    return out;
}

std::string ours(const std::vector<std::string> &chunks) {
    SSEParser parser;
    std::string events;
    for (const std::string &chunk : chunks)
        for (const Record &r : parser.feed(chunk))
            if (const SSEEvent *e = r.asEvent()) events += "[" + e->id + "|" + e->type + "|" + e->data + "]";
    const auto retry = parser.reconnectionTime();
    return events + " retry " + (retry ? std::to_string(*retry) : "none");
}

std::string theirs(const kit::json5::Value &line) {
    std::string events;
    for (const kit::json5::Value &e : *line.object()->find("events")->array()) {
        const kit::json5::Array &f = *e.array();
        events += "[" + *f[0].string() + "|" + *f[1].string() + "|" + *f[2].string() + "]";
    }
    const kit::json5::Value *retry = line.object()->find("retry");
    return events + " retry " + (retry->isNull() ? "none" : std::to_string(*retry->number()->integer));
}

}  // namespace

TEST(SSEParserOracle, AgreesWithEventsourceParserOnEveryChunking) {
    const char *env = std::getenv("NV_TOOLS_DIR");
    const std::string tools = env && *env ? env : NV_KIT_TOOLS_DIR;
    NV_NEED_ORACLE(std::system(("node -e 'require(process.argv[1] + \"/node_modules/eventsource-parser\")' '" + tools +
                                "' 2>/dev/null")
                                   .c_str()) == 0,
                   "node with eventsource-parser@3.1.1");
    std::mt19937 rng(20261217);
    std::vector<std::vector<std::string>> inputs;
    for (int n = 0; n < 150; ++n)
        for (auto &chunks : chunkings(wellFormedStream(rng), rng)) inputs.push_back(std::move(chunks));
    std::string json = "[";
    for (const auto &chunks : inputs) {
        json += json.size() > 1 ? ",[" : "[";
        for (std::size_t k = 0; k < chunks.size(); ++k) json += (k ? ",\"" : "\"") + base64(chunks[k]) + "\"";
        json += "]";
    }
    json += "]";
    const auto result = kit_test::runCommand("node " NV_KIT_ORACLE_DIR "/sse_oracle.js '" + tools + "'", json);
    ASSERT_EQ(result.status, 0) << result.output;
    std::size_t at = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::size_t end = result.output.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "oracle stopped at stream " << i;
        const auto line = kit::json5::parse(std::string_view(result.output).substr(at, end - at),
                                            kit::json5::Syntax::strict);
        at = end + 1;
        std::string joined;
        for (const std::string &c : inputs[i]) joined += c;
        ASSERT_EQ(ours(inputs[i]), theirs(line)) << "stream " << i << ": " << joined;
    }
}
