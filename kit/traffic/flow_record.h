#pragma once

// One recorded flow and the small vocabulary around it: classifier and score texts, category
// labels, the process behind a flow, protocol names and the engine's address forms.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/hashing.h"
#include "base/time_point.h"
#include "engine_config/flow_geo.h"
#include "traffic/history_values.h"

namespace kit {

struct ProcessIdentity {
    std::int32_t pid = 0;
    std::optional<std::string> bundleID;
    std::optional<std::string> executablePath;
    std::string displayName;

    // The process of a flow as the flow log reports it: none without a name; the pid clamped to
    // 32 bits (0 when absent); an empty application identifier is no bundle identifier.
    static std::optional<ProcessIdentity> fromFlowLog(const std::optional<std::string> &flowLogName,
                                                      std::optional<std::int64_t> pid,
                                                      const std::optional<std::string> &applicationID);

    friend bool operator==(const ProcessIdentity &, const ProcessIdentity &) = default;
    void hashInto(Hasher &h) const { h.combineAll(pid, bundleID, executablePath, displayName); }
};

struct FlowClassifier {
    std::string slot;
    std::string value;
    friend bool operator==(const FlowClassifier &, const FlowClassifier &) = default;
    void hashInto(Hasher &h) const { h.combineAll(slot, value); }
};

struct FlowClassifierText {
    // "slot: Value words".
    static std::string text(std::string_view slot, std::string_view value);
};

struct ClassifierSet {
    // One display line for a classifier set text ("os=mac_os;+2" gives "os: Mac os · 2 more").
    static std::string label(std::string_view text);
};

struct FlowScore {
    std::string name;
    std::optional<std::int64_t> rating;
    std::string term;

    std::string reading() const;
    std::string label() const;
    friend bool operator==(const FlowScore &, const FlowScore &) = default;
    void hashInto(Hasher &h) const { h.combineAll(name, rating, term); }
};

struct ScoreSet {
    static constexpr std::int64_t scale = 5;

    struct Value {
        struct Scored {
            std::vector<FlowScore> scores;
            std::int64_t more = 0;
            friend bool operator==(const Scored &, const Scored &) = default;
        };
        struct NotScored { friend bool operator==(NotScored, NotScored) = default; };
        struct UnknownPolicy { friend bool operator==(UnknownPolicy, UnknownPolicy) = default; };
        using Case = std::variant<Scored, NotScored, UnknownPolicy>;

        Case value;

        std::vector<FlowScore> scores() const;
        std::optional<std::string> status() const;
        std::vector<std::string> chips() const;
        std::string label() const;
        friend bool operator==(const Value &, const Value &) = default;
    };

    // Counts of "+N" pieces add up saturating; a rating or count beyond 64 bits is not a number.
    static Value parse(std::string_view text);
    static std::string rating(std::optional<std::int64_t> rating);
    static std::string name(std::string_view text);
    static std::vector<std::string> chips(std::string_view text) { return parse(text).chips(); }
    static std::string label(std::string_view text) { return parse(text).label(); }
};

// Display labels of category paths, from the table the catalogue supplies (process-wide).
struct AppCategoryPath {
    static void setLabels(std::map<std::string, std::string> labels);
    static std::string label(std::string_view path);
};

struct IPProtocol {
    static const std::vector<std::pair<std::int64_t, std::string>> &names();
    static std::optional<std::string> name(std::int64_t number);
    // The number whose name equals the text ignoring ASCII case.
    static std::optional<std::int64_t> number(std::string_view text);
};

struct EngineAddress {
    using Bytes = std::array<std::uint8_t, 16>;
    // IPv4 as the IPv4-mapped IPv6 form; nothing for text that is not an address.
    static std::optional<Bytes> bytes(std::string_view text);
    static std::optional<std::string> hex(std::string_view text);
    // From 8 or 32 hexadecimal digits to address text.
    static std::optional<std::string> text(std::string_view hex);
};

// The text cut at every occurrence of the separator code point.
std::vector<std::string_view> scalarParts(std::string_view text, char32_t separator, bool keepingEmpty);

struct FlowRecord {
    std::int64_t flowKey = 0;
    std::string app;
    std::string baseApp;
    std::string appCategory;
    std::string hostname;
    std::optional<std::string> recordedHostname;
    std::string destination;
    std::int64_t destinationPort = 0;
    std::optional<std::string> source;
    std::optional<FlowGeo> geo;
    std::int64_t ipProtocol = 0;
    TimePoint start;
    std::optional<TimePoint> end;
    Traffic traffic;
    std::optional<double> rttMs;
    std::vector<std::string> behavior;
    std::vector<FlowClassifier> classifiers;
    std::vector<FlowScore> scores;
    std::optional<ProcessIdentity> process;

    std::int64_t id() const { return flowKey; }
    // The first score of that name that has a rating.
    std::optional<FlowScore> score(std::string_view name) const;
    std::string protocolName() const;
    std::optional<std::string> geoAddress() const;

    friend bool operator==(const FlowRecord &, const FlowRecord &) = default;
    void hashInto(Hasher &h) const;
};

} // namespace kit

KIT_STD_HASH(kit::ProcessIdentity);
KIT_STD_HASH(kit::FlowClassifier);
KIT_STD_HASH(kit::FlowScore);
KIT_STD_HASH(kit::FlowRecord);
