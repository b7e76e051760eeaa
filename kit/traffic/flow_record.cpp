#include "traffic/flow_record.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <mutex>

#include "base/overloaded.h"
#include "base/utf8_text.h"
#include "engine_config/format/format.h"

namespace kit {

namespace {

constexpr std::string_view middleDot = " \xC2\xB7 "; // " · "

void replaceAll(std::string &text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// A decimal integer with an optional sign that fits in 64 bits; nothing for anything else
// (a count written beyond 64 bits is not a number).
std::optional<std::int64_t> signedDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr std::uint64_t limit = std::numeric_limits<std::int64_t>::max();
    if (!negative) return magnitude <= limit ? std::optional<std::int64_t>(static_cast<std::int64_t>(magnitude)) : std::nullopt;
    if (magnitude > limit + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);
}

// Digits 0 to 9 only, fitting in 64 bits.
std::optional<std::int64_t> plainDigits(std::string_view text) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    return signedDecimal(text);
}

std::string unescapedClassifier(std::string_view text) {
    std::string out(text);
    if (out.find('%') == std::string::npos) return out;
    replaceAll(out, "%3B", ";");
    replaceAll(out, "%3D", "=");
    replaceAll(out, "%25", "%");
    return out;
}

std::string unescapedScore(std::string_view text) {
    std::string out(text);
    if (out.find('%') == std::string::npos) return out;
    replaceAll(out, "%3A", ":");
    if (out.find('%') == std::string::npos) return out;
    replaceAll(out, "%3B", ";");
    replaceAll(out, "%3D", "=");
    replaceAll(out, "%25", "%");
    return out;
}

} // namespace

// ProcessIdentity

std::optional<ProcessIdentity> ProcessIdentity::fromFlowLog(const std::optional<std::string> &flowLogName,
                                                            std::optional<std::int64_t> pid,
                                                            const std::optional<std::string> &applicationID) {
    if (!flowLogName || flowLogName->empty()) return std::nullopt;
    ProcessIdentity identity;
    identity.displayName = *flowLogName;
    if (pid)
        identity.pid = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            *pid, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    if (applicationID && !applicationID->empty()) identity.bundleID = *applicationID;
    return identity;
}

// Classifiers

std::string FlowClassifierText::text(std::string_view slot, std::string_view value) {
    return std::string(slot) + ": " + Format::words(value, false);
}

std::string ClassifierSet::label(std::string_view text) {
    if (text.empty()) return "Unlabelled";
    if (text == "?") return "Label unavailable";
    std::string out;
    for (const std::string_view piece : scalarParts(text, U';', false)) {
        std::string one;
        std::optional<std::int64_t> count;
        if (piece.front() == '+' && (count = signedDecimal(piece.substr(1)))) {
            one = std::to_string(*count) + " more";
        } else if (const auto eq = piece.find('='); eq == std::string_view::npos) {
            one = std::string(piece);
        } else {
            one = FlowClassifierText::text(unescapedClassifier(piece.substr(0, eq)),
                                           unescapedClassifier(piece.substr(eq + 1)));
        }
        if (!out.empty()) out += middleDot;
        out += one;
    }
    return out;
}

// Scores

std::string FlowScore::reading() const {
    std::string out = ScoreSet::rating(rating);
    if (!term.empty()) {
        out += middleDot;
        out += Format::words(term, false);
    }
    return out;
}

std::string FlowScore::label() const { return Format::words(name, false) + " " + reading(); }

std::string ScoreSet::rating(std::optional<std::int64_t> rating) {
    return (rating ? std::to_string(*rating) : std::string("?")) + "/" + std::to_string(scale);
}

std::string ScoreSet::name(std::string_view text) { return Format::words(text, false); }

ScoreSet::Value ScoreSet::parse(std::string_view text) {
    if (text.empty()) return {Value::NotScored{}};
    if (text == "?") return {Value::UnknownPolicy{}};
    Value::Scored scored;
    for (const std::string_view piece : scalarParts(text, U';', false)) {
        if (piece.front() == '+') {
            if (const auto count = signedDecimal(piece.substr(1)); count && *count > 0) {
                scored.more = saturatingAdd(scored.more, *count);
                continue;
            }
        }
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) {
            scored.scores.push_back({unescapedScore(piece), std::nullopt, ""});
            continue;
        }
        const std::string_view rest = piece.substr(eq + 1);
        const auto colon = rest.find(':');
        const std::string_view ratingText = rest.substr(0, colon);
        const std::string_view termText = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        scored.scores.push_back({unescapedScore(piece.substr(0, eq)), plainDigits(ratingText), unescapedScore(termText)});
    }
    return {std::move(scored)};
}

std::vector<FlowScore> ScoreSet::Value::scores() const {
    if (const auto *s = std::get_if<Scored>(&value)) return s->scores;
    return {};
}

std::optional<std::string> ScoreSet::Value::status() const {
    return std::visit(Overloaded{
                          [](const Scored &s) -> std::optional<std::string> {
                              if (s.more >= 1) return "+" + std::to_string(s.more) + " more";
                              return std::nullopt;
                          },
                          [](NotScored) -> std::optional<std::string> { return "Not scored yet"; },
                          [](UnknownPolicy) -> std::optional<std::string> { return "Unknown policy"; },
                      },
                      value);
}

std::vector<std::string> ScoreSet::Value::chips() const {
    std::vector<std::string> out;
    for (const FlowScore &s : scores()) out.push_back(s.label());
    if (auto s = status()) out.push_back(std::move(*s));
    return out;
}

std::string ScoreSet::Value::label() const {
    std::string out;
    for (const std::string &chip : chips()) {
        if (!out.empty()) out += ", ";
        out += chip;
    }
    return out;
}

// Category labels

namespace {
struct CategoryTable {
    std::mutex lock;
    std::shared_ptr<const std::map<std::string, std::string>> labels =
        std::make_shared<const std::map<std::string, std::string>>();
};
CategoryTable &categoryTable() {
    static CategoryTable table;
    return table;
}
} // namespace

void AppCategoryPath::setLabels(std::map<std::string, std::string> labels) {
    auto table = std::make_shared<const std::map<std::string, std::string>>(std::move(labels));
    CategoryTable &t = categoryTable();
    const std::lock_guard guard(t.lock);
    t.labels.swap(table);
}

std::string AppCategoryPath::label(std::string_view path) {
    std::shared_ptr<const std::map<std::string, std::string>> labels;
    {
        CategoryTable &t = categoryTable();
        const std::lock_guard guard(t.lock);
        labels = t.labels;
    }
    std::string out;
    for (const std::string_view segment : scalarParts(path, U'/', false)) {
        if (!out.empty()) out += " \xE2\x80\xBA "; // " › "
        const auto found = labels->find(std::string(segment));
        out += found != labels->end() ? found->second : Format::words(segment, true);
    }
    return out;
}

// Protocols

const std::vector<std::pair<std::int64_t, std::string>> &IPProtocol::names() {
    static const std::vector<std::pair<std::int64_t, std::string>> table{
        {1, "ICMP"}, {6, "TCP"}, {17, "UDP"}, {47, "GRE"}, {50, "ESP"}, {51, "AH"}, {58, "ICMPv6"}, {132, "SCTP"}};
    return table;
}

std::optional<std::string> IPProtocol::name(std::int64_t number) {
    for (const auto &[n, name] : names())
        if (n == number) return name;
    return std::nullopt;
}

std::optional<std::int64_t> IPProtocol::number(std::string_view text) {
    const std::string lowered = HistoryKey::asciiLowercased(text);
    for (const auto &[n, name] : names())
        if (HistoryKey::asciiLowercased(name) == lowered) return n;
    return std::nullopt;
}

// Addresses

std::optional<EngineAddress::Bytes> EngineAddress::bytes(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string s(text);
    Bytes out{};
    unsigned char v4[4];
    if (inet_pton(AF_INET, s.c_str(), v4) == 1) {
        out[10] = out[11] = 0xFF;
        std::copy(v4, v4 + 4, out.begin() + 12);
        return out;
    }
    if (inet_pton(AF_INET6, s.c_str(), out.data()) == 1) return out;
    return std::nullopt;
}

std::optional<std::string> EngineAddress::hex(std::string_view text) {
    const auto b = bytes(text);
    if (!b) return std::nullopt;
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const std::uint8_t byte : *b) {
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

std::optional<std::string> EngineAddress::text(std::string_view hex) {
    if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> b;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    if (b.size() == 16 && std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) &&
        b[10] == 0xFF && b[11] == 0xFF)
        b.erase(b.begin(), b.begin() + 12);
    if (b.size() == 4)
        return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
               std::to_string(b[3]);
    char buffer[46];
    if (!inet_ntop(AF_INET6, b.data(), buffer, sizeof buffer)) return std::nullopt;
    return std::string(buffer);
}

std::vector<std::string_view> scalarParts(std::string_view text, char32_t separator, bool keepingEmpty) {
    // Every code point of a separator's UTF-8 form starts with a lead byte, so a byte search for
    // that form finds exactly the code points equal to it.
    std::string sep;
    appendUtf8(sep, separator);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(sep, start);
        const std::string_view piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (keepingEmpty || !piece.empty()) parts.push_back(piece);
        if (at == std::string_view::npos) break;
        start = at + sep.size();
    }
    return parts;
}

// FlowRecord

std::optional<FlowScore> FlowRecord::score(std::string_view name) const {
    for (const FlowScore &s : scores)
        if (s.name == name && s.rating) return s;
    return std::nullopt;
}

std::string FlowRecord::protocolName() const {
    if (auto n = IPProtocol::name(ipProtocol)) return *n;
    return "IP " + std::to_string(ipProtocol);
}

std::optional<std::string> FlowRecord::geoAddress() const {
    if (!geo) return std::nullopt;
    if (geo->endpoint == FlowGeo::Endpoint::server) return destination;
    return source;
}

void FlowRecord::hashInto(Hasher &h) const {
    h.combineAll(flowKey, app, baseApp, appCategory, hostname, recordedHostname, destination, destinationPort,
                 source, geo, ipProtocol, start, end, traffic, rttMs, behavior, classifiers, scores, process);
}

// Which flows a usage row's match selects.
bool HistoryMatch::selects(const FlowRecord &record) const {
    return std::visit(
        Overloaded{
            [&](const App &m) { return record.app == m.name; },
            [&](const Host &m) {
                if (m.sniFallback) return record.hostname == m.host;
                const std::string &recorded = record.recordedHostname ? *record.recordedHostname : record.hostname;
                return HistoryKey::asciiLowercased(recorded) == HistoryKey::asciiLowercased(m.host);
            },
            [&](const Address &m) {
                const auto a = EngineAddress::bytes(m.address);
                const auto b = EngineAddress::bytes(record.destination);
                if (a && b) return *a == *b;
                return m.address == record.destination;
            },
            [&](const Port &m) {
                return record.destinationPort == m.port && (!m.ipProtocol || record.ipProtocol == *m.ipProtocol);
            },
            [](Unattributed) { return true; },
        },
        value);
}

} // namespace kit
