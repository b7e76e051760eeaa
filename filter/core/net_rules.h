// Network rules: drop rules for new TCP connections, each a condition tree over addresses,
// ports and protocol, optionally limited in time and to a weekly schedule. Stored flat.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "filter/core/flow_key.h"

namespace nv::filter {

enum class NetField : uint8_t { srcIP = 0, dstIP = 1, srcPort = 2, dstPort = 3, proto = 4 };
enum class NetOp : uint8_t { eq = 0, ne = 1, gt = 2, ge = 3, lt = 4, le = 5, cidr = 6 };

struct NetNode {
    enum class Kind : uint8_t { and_ = 0, or_ = 1, leaf = 2 };
    Kind kind = Kind::leaf;
    NetField field = NetField::proto;
    NetOp op = NetOp::eq;
    int32_t first = 0;
    int32_t count = 0;
};

struct NetValue {
    uint8_t family = 0;  // 0 a number, 4 or 6 an address
    uint64_t hi = 0;
    uint64_t lo = 0;
    uint64_t maskHi = ~uint64_t{0};
    uint64_t maskLo = ~uint64_t{0};
};

struct NetSchedule {
    uint8_t days = 0;  // bit 0 Sunday .. bit 6 Saturday
    uint16_t start = 0;
    uint16_t end = 0;
    int16_t utcOffset = 0;

    bool contains(int64_t unixSeconds) const;
};

struct NetRule {
    int32_t root = 0;
    int64_t startsAt = 0;
    int64_t expiresAt = 0;
    std::optional<NetSchedule> schedule;
};

enum class NetRulesError { invalid, tooMany };

class NetRuleSet {
public:
    static constexpr size_t maxRules = 256;
    static constexpr size_t maxNodes = 4096;
    static constexpr size_t maxValues = 16384;
    static constexpr int maxDepth = 16;

    NetRuleSet(std::vector<NetRule> rules, std::vector<NetNode> nodes, std::vector<NetValue> values);

    const std::vector<NetRule>& rules() const { return rules_; }
    const std::vector<NetNode>& nodes() const { return nodes_; }
    const std::vector<NetValue>& values() const { return values_; }
    bool timed() const { return timed_; }
    uint64_t screenMask() const { return screenMask_; }
    size_t count() const { return rules_.size(); }

    // key in packet order (a = source), now in Unix seconds.
    bool matches(const PackedFlowKey& key, int64_t now) const;

private:
    bool evaluate(int32_t index, const PackedFlowKey& key) const;
    bool canMatchTCP(const NetRule& rule) const;

    std::vector<NetRule> rules_;
    std::vector<NetNode> nodes_;
    std::vector<NetValue> values_;
    bool timed_ = false;
    uint64_t screenMask_ = 0;
};

struct NetRulesParser {
    using Result = std::variant<std::shared_ptr<const NetRuleSet>, NetRulesError>;
    // request: the decoded request object; only "generation" and "rules" are read.
    static Result parse(const nlohmann::json& request);
};

}  // namespace nv::filter
