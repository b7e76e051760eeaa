#include "filter/core/net_rules.h"

#include <arpa/inet.h>

#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>

#include "filter/core/control_handler.h"

namespace nv::filter {

using nlohmann::json;

namespace {

uint64_t topBits(int p) { return p == 0 ? 0 : ~uint64_t{0} << (64 - p); }

uint64_t be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
    return v;
}

const json* member(const json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<NetValue> address(std::string_view text, bool cidr) {
    const size_t slash = text.find('/');
    std::string_view addr = text.substr(0, slash);
    if (slash != std::string_view::npos && !cidr) return std::nullopt;
    if (addr.size() > 63) return std::nullopt;
    char buf[64];
    std::memcpy(buf, addr.data(), addr.size());
    buf[addr.size()] = 0;

    NetValue v;
    uint8_t b[16];
    int width;
    if (inet_pton(AF_INET, buf, b) == 1) {
        v.family = 4;
        v.lo = (uint64_t{b[0]} << 24) | (uint64_t{b[1]} << 16) | (uint64_t{b[2]} << 8) | b[3];
        width = 32;
    } else if (inet_pton(AF_INET6, buf, b) == 1) {
        v.family = 6;
        v.hi = be64(b);
        v.lo = be64(b + 8);
        width = 128;
    } else {
        return std::nullopt;
    }
    int prefix = width;
    if (slash != std::string_view::npos) {
        std::string_view digits = text.substr(slash + 1);
        if (digits.empty() || digits.size() > 3) return std::nullopt;
        prefix = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            prefix = prefix * 10 + (c - '0');
        }
        if (prefix > width) return std::nullopt;
    }
    if (v.family == 4) {
        v.maskHi = 0;
        v.maskLo = topBits(prefix) >> 32;
    } else if (prefix <= 64) {
        v.maskHi = topBits(prefix);
        v.maskLo = 0;
    } else {
        v.maskHi = ~uint64_t{0};
        v.maskLo = topBits(prefix - 64);
    }
    if ((v.hi & ~v.maskHi) != 0 || (v.lo & ~v.maskLo) != 0) return std::nullopt;
    return v;
}

std::optional<NetField> fieldWord(const std::string& w) {
    if (w == "src_ip") return NetField::srcIP;
    if (w == "dst_ip") return NetField::dstIP;
    if (w == "src_port") return NetField::srcPort;
    if (w == "dst_port") return NetField::dstPort;
    if (w == "proto") return NetField::proto;
    return std::nullopt;
}

std::optional<NetOp> opWord(const std::string& w) {
    static const char* const words[] = {"eq", "ne", "gt", "ge", "lt", "le", "cidr"};
    for (int i = 0; i < 7; i++)
        if (w == words[i]) return static_cast<NetOp>(i);
    return std::nullopt;
}

struct State {
    std::vector<NetNode> nodes;
    std::vector<NetValue> values;

    std::optional<NetRulesError> fill(size_t index, const json& value, int depth);
    std::optional<NetRulesError> leaf(size_t index, const json& value);
};

std::optional<NetRulesError> State::fill(size_t index, const json& value, int depth) {
    if (depth > NetRuleSet::maxDepth) return NetRulesError::tooMany;
    if (!value.is_object()) return NetRulesError::invalid;
    const json* andMember = member(value, "and");
    const json* orMember = member(value, "or");
    const json* fieldMember = member(value, "field");
    if ((andMember != nullptr) + (orMember != nullptr) + (fieldMember != nullptr) != 1) return NetRulesError::invalid;
    if (fieldMember != nullptr) return leaf(index, value);

    const json& children = andMember != nullptr ? *andMember : *orMember;
    if (!children.is_array() || children.empty()) return NetRulesError::invalid;
    if (nodes.size() + children.size() > NetRuleSet::maxNodes) return NetRulesError::tooMany;
    const size_t first = nodes.size();
    nodes.resize(first + children.size());
    NetNode& node = nodes[index];
    node.kind = andMember != nullptr ? NetNode::Kind::and_ : NetNode::Kind::or_;
    node.field = NetField::proto;
    node.op = NetOp::eq;
    node.first = static_cast<int32_t>(first);
    node.count = static_cast<int32_t>(children.size());
    for (size_t i = 0; i < children.size(); i++)
        if (auto err = fill(first + i, children[i], depth + 1)) return err;
    return std::nullopt;
}

std::optional<NetRulesError> State::leaf(size_t index, const json& value) {
    const json* f = member(value, "field");
    const json* o = member(value, "op");
    const json* vs = member(value, "values");
    if (!f->is_string() || o == nullptr || !o->is_string() || vs == nullptr || !vs->is_array() || vs->empty())
        return NetRulesError::invalid;
    auto field = fieldWord(f->get_ref<const std::string&>());
    auto op = opWord(o->get_ref<const std::string&>());
    if (!field || !op) return NetRulesError::invalid;
    if (values.size() + vs->size() > NetRuleSet::maxValues) return NetRulesError::tooMany;

    const bool isAddress = *field == NetField::srcIP || *field == NetField::dstIP;
    if (isAddress) {
        if (*op != NetOp::eq && *op != NetOp::ne && *op != NetOp::cidr) return NetRulesError::invalid;
    } else {
        if (*op == NetOp::cidr) return NetRulesError::invalid;
        if (*op != NetOp::eq && *op != NetOp::ne && vs->size() != 1) return NetRulesError::invalid;
    }
    const size_t first = values.size();
    const int64_t maxNumber = *field == NetField::proto ? 255 : 65535;
    for (const json& item : *vs) {
        if (isAddress) {
            if (!item.is_string()) return NetRulesError::invalid;
            auto v = address(item.get_ref<const std::string&>(), *op == NetOp::cidr);
            if (!v) return NetRulesError::invalid;
            values.push_back(*v);
        } else {
            auto n = ControlHandler::integer(&item);
            if (!n || *n < 0 || *n > maxNumber) return NetRulesError::invalid;
            NetValue v;
            v.lo = static_cast<uint64_t>(*n);
            values.push_back(v);
        }
    }
    NetNode& node = nodes[index];
    node.kind = NetNode::Kind::leaf;
    node.field = *field;
    node.op = *op;
    node.first = static_cast<int32_t>(first);
    node.count = static_cast<int32_t>(vs->size());
    return std::nullopt;
}

std::optional<NetSchedule> schedule(const json& value) {
    auto read = [&](const char* name, int64_t lo, int64_t hi) -> std::optional<int64_t> {
        auto n = ControlHandler::integer(member(value, name));
        if (!n || *n < lo || *n > hi) return std::nullopt;
        return n;
    };
    auto days = read("days", 1, 127);
    auto start = read("start", 0, 1439);
    auto end = read("end", 0, 1439);
    auto offset = read("utc_offset", -1439, 1439);
    if (!days || !start || !end || !offset) return std::nullopt;
    return NetSchedule{static_cast<uint8_t>(*days), static_cast<uint16_t>(*start), static_cast<uint16_t>(*end),
                       static_cast<int16_t>(*offset)};
}

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return q;
}

}  // namespace

bool NetSchedule::contains(int64_t unixSeconds) const {
    const int64_t m = floorDiv(unixSeconds, 60) + utcOffset;
    const int64_t day = floorDiv(m, 1440);
    const int64_t t = m - day * 1440;
    const int w = static_cast<int>(((day + 4) % 7 + 7) % 7);
    auto on = [&](int weekday) { return (days >> weekday) & 1; };
    if (start == end) return on(w);
    if (start < end) return start <= t && t < end && on(w);
    if (t >= start) return on(w);
    if (t < end) return on(w == 0 ? 6 : w - 1);
    return false;
}

NetRuleSet::NetRuleSet(std::vector<NetRule> rules, std::vector<NetNode> nodes, std::vector<NetValue> values)
    : rules_(std::move(rules)), nodes_(std::move(nodes)), values_(std::move(values)) {
    bool anyTCP = false;
    for (const NetRule& rule : rules_) {
        if (!canMatchTCP(rule)) continue;
        anyTCP = true;
        if (rule.startsAt != 0 || rule.expiresAt != 0 || rule.schedule) timed_ = true;
    }
    screenMask_ = (anyTCP ? 1 : 0) | (timed_ ? 2 : 0);
}

bool NetRuleSet::canMatchTCP(const NetRule& rule) const {
    auto excludesTCP = [&](const NetNode& n) {
        if (n.kind != NetNode::Kind::leaf || n.field != NetField::proto || n.op != NetOp::eq) return false;
        for (int32_t i = n.first; i < n.first + n.count; i++)
            if (values_[i].lo == 6) return false;
        return true;
    };
    const NetNode& root = nodes_[rule.root];
    if (excludesTCP(root)) return false;
    if (root.kind == NetNode::Kind::and_)
        for (int32_t i = root.first; i < root.first + root.count; i++)
            if (excludesTCP(nodes_[i])) return false;
    return true;
}

bool NetRuleSet::matches(const PackedFlowKey& key, int64_t now) const {
    for (const NetRule& rule : rules_) {
        if (now < rule.startsAt) continue;
        if (rule.expiresAt != 0 && now >= rule.expiresAt) continue;
        if (rule.schedule && !rule.schedule->contains(now)) continue;
        if (evaluate(rule.root, key)) return true;
    }
    return false;
}

bool NetRuleSet::evaluate(int32_t index, const PackedFlowKey& key) const {
    const NetNode& n = nodes_[index];
    switch (n.kind) {
        case NetNode::Kind::and_:
            for (int32_t i = n.first; i < n.first + n.count; i++)
                if (!evaluate(i, key)) return false;
            return true;
        case NetNode::Kind::or_:
            for (int32_t i = n.first; i < n.first + n.count; i++)
                if (evaluate(i, key)) return true;
            return false;
        case NetNode::Kind::leaf:
            break;
    }
    uint8_t family = 0;
    uint64_t hi = 0, lo = 0;
    switch (n.field) {
        case NetField::srcIP: family = key.version; hi = key.aHi; lo = key.aLo; break;
        case NetField::dstIP: family = key.version; hi = key.bHi; lo = key.bLo; break;
        case NetField::srcPort: lo = key.aPort; break;
        case NetField::dstPort: lo = key.bPort; break;
        case NetField::proto: lo = key.proto; break;
    }
    auto any = [&] {
        for (int32_t i = n.first; i < n.first + n.count; i++) {
            const NetValue& v = values_[i];
            if (v.family == family && v.hi == (hi & v.maskHi) && v.lo == (lo & v.maskLo)) return true;
        }
        return false;
    };
    const uint64_t first = values_[n.first].lo;
    switch (n.op) {
        case NetOp::eq: case NetOp::cidr: return any();
        case NetOp::ne: return !any();
        case NetOp::gt: return lo > first;
        case NetOp::ge: return lo >= first;
        case NetOp::lt: return lo < first;
        case NetOp::le: return lo <= first;
    }
    return false;
}

NetRulesParser::Result NetRulesParser::parse(const json& request) {
    if (!request.is_object()) return NetRulesError::invalid;
    if (!ControlHandler::unsignedInteger(member(request, "generation"))) return NetRulesError::invalid;
    const json* rules = member(request, "rules");
    if (rules == nullptr || !rules->is_array()) return NetRulesError::invalid;
    if (rules->size() > NetRuleSet::maxRules) return NetRulesError::tooMany;

    State state;
    std::vector<NetRule> out;
    out.reserve(rules->size());
    for (const json& rule : *rules) {
        if (!rule.is_object()) return NetRulesError::invalid;
        const json* name = member(rule, "name");
        if (name == nullptr || !name->is_string()) return NetRulesError::invalid;
        auto startsAt = ControlHandler::integer(member(rule, "starts_at"));
        auto expiresAt = ControlHandler::integer(member(rule, "expires_at"));
        if (!startsAt || !expiresAt || *startsAt < 0 || *expiresAt < 0) return NetRulesError::invalid;
        std::optional<NetSchedule> sched;
        if (const json* s = member(rule, "schedule"); s != nullptr && !s->is_null()) {
            if (!s->is_object()) return NetRulesError::invalid;
            sched = schedule(*s);
            if (!sched) return NetRulesError::invalid;
        }
        const json* when = member(rule, "when");
        if (when == nullptr) return NetRulesError::invalid;
        if (state.nodes.size() >= NetRuleSet::maxNodes) return NetRulesError::tooMany;
        const size_t root = state.nodes.size();
        state.nodes.emplace_back();
        if (auto err = state.fill(root, *when, 1)) return *err;
        out.push_back(NetRule{static_cast<int32_t>(root), *startsAt, *expiresAt, sched});
    }
    return std::make_shared<const NetRuleSet>(std::move(out), std::move(state.nodes), std::move(state.values));
}

}  // namespace nv::filter
