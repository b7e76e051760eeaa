#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "filter/core/control_handler.h"
#include "filter/core/net_rules.h"

using namespace nv::filter;
using nlohmann::json;

namespace {

// The generation as the request parser gives an integer token: unsigned.
json document(json rules) { return json{{"generation", 1u}, {"rules", std::move(rules)}}; }

json rule(json when) {
    return json{{"name", "r"}, {"starts_at", 0}, {"expires_at", 0}, {"when", std::move(when)}};
}

json leaf(const char* field, const char* op, json values) {
    return json{{"field", field}, {"op", op}, {"values", std::move(values)}};
}

std::shared_ptr<const NetRuleSet> parsed(const json& request) {
    auto r = NetRulesParser::parse(request);
    auto* set = std::get_if<std::shared_ptr<const NetRuleSet>>(&r);
    return set ? *set : nullptr;
}

std::optional<NetRulesError> error(const json& request) {
    auto r = NetRulesParser::parse(request);
    if (auto* e = std::get_if<NetRulesError>(&r)) return *e;
    return std::nullopt;
}

PackedFlowKey v4(uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport, uint8_t proto = 6) {
    PackedFlowKey k;
    k.version = 4;
    k.proto = proto;
    k.aLo = src;
    k.aPort = sport;
    k.bLo = dst;
    k.bPort = dport;
    return k;
}

json nested(int depth) {
    json node = leaf("dst_port", "eq", {443});
    for (int i = 1; i < depth; i++) node = json{{"and", json::array({node})}};
    return node;
}

// Monday 5 January 1970 00:00 UTC (day 4).
constexpr int64_t monday = 4 * 86400;

}  // namespace

TEST(ControlHandlerNumbers, IntegerAndUnsignedRules) {
    struct Case {
        const char* text;
        std::optional<int64_t> integer;
        std::optional<uint64_t> unsignedValue;
    };
    const Case cases[] = {
        {"5", 5, 5u},
        {"5.0", 5, std::nullopt},
        {"-7", -7, std::nullopt},
        {"-0", 0, std::nullopt},
        {"0", 0, 0u},
        {"5.5", std::nullopt, std::nullopt},
        {"1e3", 1000, std::nullopt},
        {"9007199254740991", 9007199254740991, 9007199254740991u},
        {"9007199254740992", std::nullopt, 9007199254740992u},
        {"-9007199254740992", std::nullopt, std::nullopt},
        {"18446744073709551615", std::nullopt, 18446744073709551615u},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt},
        {"\"5\"", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const json v = json::parse(c.text);
        EXPECT_EQ(ControlHandler::integer(&v), c.integer) << c.text;
        EXPECT_EQ(ControlHandler::unsignedInteger(&v), c.unsignedValue) << c.text;
    }
    EXPECT_EQ(ControlHandler::integer(nullptr), std::nullopt);
    EXPECT_EQ(ControlHandler::unsignedInteger(nullptr), std::nullopt);
}

TEST(NetRulesParser, DocumentAndRuleRefusals) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<NetRulesError> expect;
    };
    const std::string when = R"("when":{"field":"dst_port","op":"eq","values":[443]})";
    const std::vector<Case> cases = {
        {"no generation", R"({"rules":[]})", NetRulesError::invalid},
        {"signed generation", R"({"generation":-1,"rules":[]})", NetRulesError::invalid},
        {"fractional generation", R"({"generation":1.0,"rules":[]})", NetRulesError::invalid},
        {"no rules", R"({"generation":1})", NetRulesError::invalid},
        {"rules not array", R"({"generation":1,"rules":{}})", NetRulesError::invalid},
        {"rule not object", R"({"generation":1,"rules":[1]})", NetRulesError::invalid},
        {"no name", R"({"generation":1,"rules":[{"starts_at":0,"expires_at":0,)" + when + "}]}", NetRulesError::invalid},
        {"no starts_at", R"({"generation":1,"rules":[{"name":"a","expires_at":0,)" + when + "}]}", NetRulesError::invalid},
        {"no expires_at", R"({"generation":1,"rules":[{"name":"a","starts_at":0,)" + when + "}]}", NetRulesError::invalid},
        {"negative start", R"({"generation":1,"rules":[{"name":"a","starts_at":-1,"expires_at":0,)" + when + "}]}",
         NetRulesError::invalid},
        {"no when", R"({"generation":1,"rules":[{"name":"a","starts_at":0,"expires_at":0}]})", NetRulesError::invalid},
        {"schedule not object", R"({"generation":1,"rules":[{"name":"a","starts_at":0,"expires_at":0,"schedule":3,)" + when + "}]}",
         NetRulesError::invalid},
        {"schedule days 0",
         R"({"generation":1,"rules":[{"name":"a","starts_at":0,"expires_at":0,"schedule":{"days":0,"start":0,"end":0,"utc_offset":0},)" + when + "}]}",
         NetRulesError::invalid},
        {"schedule end 1440",
         R"({"generation":1,"rules":[{"name":"a","starts_at":0,"expires_at":0,"schedule":{"days":1,"start":0,"end":1440,"utc_offset":0},)" + when + "}]}",
         NetRulesError::invalid},
        {"schedule offset -1440",
         R"({"generation":1,"rules":[{"name":"a","starts_at":0,"expires_at":0,"schedule":{"days":1,"start":0,"end":0,"utc_offset":-1440},)" + when + "}]}",
         NetRulesError::invalid},
        {"schedule missing member",
         R"({"generation":1,"rules":[{"name":"a","starts_at":0,"expires_at":0,"schedule":{"days":1,"start":0,"end":0},)" + when + "}]}",
         NetRulesError::invalid},
        {"schedule null accepted",
         R"({"generation":1,"rules":[{"name":"a","starts_at":0,"expires_at":0,"schedule":null,)" + when + "}]}", std::nullopt},
        {"generation as big as it goes", R"({"generation":18446744073709551615,"rules":[]})", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(error(json::parse(c.text)), c.expect) << c.what;

    auto empty = parsed(document(json::array()));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->count(), 0u);
    EXPECT_EQ(empty->screenMask(), 0u);
}

TEST(NetRulesParser, NodeAndValueRefusals) {
    struct Case {
        const char* what;
        json when;
        std::optional<NetRulesError> expect;
    };
    const std::vector<Case> cases = {
        {"gt with two values", leaf("src_port", "gt", {1, 2}), NetRulesError::invalid},
        {"gt with one value", leaf("src_port", "gt", {1}), std::nullopt},
        {"cidr /8", leaf("dst_ip", "cidr", {"10.0.0.0/8"}), std::nullopt},
        {"cidr /008", leaf("dst_ip", "cidr", {"10.0.0.0/008"}), std::nullopt},
        {"cidr /0008", leaf("dst_ip", "cidr", {"10.0.0.0/0008"}), NetRulesError::invalid},
        {"cidr /33", leaf("dst_ip", "cidr", {"10.0.0.0/33"}), NetRulesError::invalid},
        {"cidr host bits", leaf("dst_ip", "cidr", {"10.1.0.0/8"}), NetRulesError::invalid},
        {"cidr empty prefix", leaf("dst_ip", "cidr", {"10.0.0.0/"}), NetRulesError::invalid},
        {"cidr sign", leaf("dst_ip", "cidr", {"10.0.0.0/+8"}), NetRulesError::invalid},
        {"cidr v6 /129", leaf("dst_ip", "cidr", {"2001:db8::/129"}), NetRulesError::invalid},
        {"cidr v6 /32", leaf("dst_ip", "cidr", {"2001:db8::/32"}), std::nullopt},
        {"eq with prefix", leaf("dst_ip", "eq", {"10.0.0.0/8"}), NetRulesError::invalid},
        {"bad address", leaf("src_ip", "eq", {"10.0.0"}), NetRulesError::invalid},
        {"address as number", leaf("src_ip", "eq", {10}), NetRulesError::invalid},
        {"lt on address", leaf("src_ip", "lt", {"10.0.0.1"}), NetRulesError::invalid},
        {"cidr on port", leaf("dst_port", "cidr", {80}), NetRulesError::invalid},
        {"port 65536", leaf("dst_port", "eq", {65536}), NetRulesError::invalid},
        {"proto 256", leaf("proto", "eq", {256}), NetRulesError::invalid},
        {"proto true", leaf("proto", "eq", {true}), NetRulesError::invalid},
        {"proto 17.5", leaf("proto", "eq", {17.5}), NetRulesError::invalid},
        {"proto 17.0", leaf("proto", "eq", {17.0}), std::nullopt},
        {"proto -1", leaf("proto", "eq", {-1}), NetRulesError::invalid},
        {"unknown field", leaf("src_mac", "eq", {1}), NetRulesError::invalid},
        {"unknown op", leaf("proto", "in", {1}), NetRulesError::invalid},
        {"empty values", leaf("proto", "eq", json::array()), NetRulesError::invalid},
        {"values not array", json{{"field", "proto"}, {"op", "eq"}, {"values", 6}}, NetRulesError::invalid},
        {"and beside field", json{{"and", json::array({leaf("proto", "eq", {6})})}, {"field", "proto"}},
         NetRulesError::invalid},
        {"neither", json{{"not", 1}}, NetRulesError::invalid},
        {"empty or", json{{"or", json::array()}}, NetRulesError::invalid},
        {"node not object", json{{"and", json::array({1})}}, NetRulesError::invalid},
        {"depth 16", nested(16), std::nullopt},
        {"depth 17", nested(17), NetRulesError::tooMany},
    };
    for (const Case& c : cases) EXPECT_EQ(error(document(json::array({rule(c.when)}))), c.expect) << c.what;
}

TEST(NetRulesParser, Limits) {
    json rules = json::array();
    for (int i = 0; i < 256; i++) rules.push_back(rule(leaf("dst_port", "eq", {i})));
    auto full = parsed(document(rules));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->count(), 256u);
    rules.push_back(rule(leaf("dst_port", "eq", {1})));
    EXPECT_EQ(error(document(rules)), NetRulesError::tooMany);

    // 4096 nodes: one "or" root with 4095 leaves; one node more is too many.
    auto orOf = [](int leaves) {
        json children = json::array();
        for (int i = 0; i < leaves; i++) children.push_back(leaf("dst_port", "eq", {i % 65536}));
        return json{{"or", children}};
    };
    EXPECT_TRUE(parsed(document(json::array({rule(orOf(4095))}))));
    EXPECT_EQ(error(document(json::array({rule(orOf(4096))}))), NetRulesError::tooMany);
    // A rule whose root would be node 4097.
    EXPECT_EQ(error(document(json::array({rule(orOf(4095)), rule(leaf("proto", "eq", {6}))}))), NetRulesError::tooMany);

    // 16384 values in all, then one more.
    json values = json::array();
    for (int i = 0; i < 8192; i++) values.push_back(i);
    json two = json::array({rule(leaf("dst_port", "eq", values)), rule(leaf("src_port", "eq", values))});
    EXPECT_TRUE(parsed(document(two)));
    two.push_back(rule(leaf("proto", "eq", {6})));
    EXPECT_EQ(error(document(two)), NetRulesError::tooMany);
}

TEST(NetRuleSet, ScreenMaskExaminesOnlyTheRoot) {
    auto only17 = parsed(document(json::array({rule(leaf("proto", "eq", {17}))})));
    ASSERT_TRUE(only17);
    EXPECT_EQ(only17->count(), 1u);
    EXPECT_EQ(only17->screenMask(), 0u);

    auto andWith17 = parsed(document(
        json::array({rule(json{{"and", json::array({leaf("dst_port", "eq", {53}), leaf("proto", "eq", {17})})}})})));
    EXPECT_EQ(andWith17->screenMask(), 0u);

    auto orWith17 = parsed(document(json::array({rule(json{{"or", json::array({leaf("proto", "eq", {17})})}})})));
    EXPECT_EQ(orWith17->screenMask(), 1u);

    json timedRule = rule(leaf("dst_port", "eq", {443}));
    timedRule["expires_at"] = 100;
    json timedUDP = rule(leaf("proto", "eq", {17}));
    timedUDP["starts_at"] = 5;
    EXPECT_EQ(parsed(document(json::array({timedRule})))->screenMask(), 3u);
    auto screened = parsed(document(json::array({timedUDP, rule(leaf("dst_port", "eq", {443}))})));
    EXPECT_EQ(screened->screenMask(), 1u);  // the timed rule cannot match TCP
    EXPECT_FALSE(screened->timed());
}

TEST(NetRuleSet, MatchingLeavesAndTrees) {
    auto set = parsed(json::parse(R"({"generation":3,"rules":[
        {"name":"block net","starts_at":0,"expires_at":0,
         "when":{"and":[{"field":"dst_ip","op":"cidr","values":["10.0.0.0/8","2001:db8::/32"]},
                        {"field":"dst_port","op":"ne","values":[22,80]}]}},
        {"name":"high ports","starts_at":0,"expires_at":0,
         "when":{"field":"src_port","op":"ge","values":[60000]}}]})"));
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->matches(v4(0xC0000201, 1000, 0x0A010203, 443), 0));
    EXPECT_FALSE(set->matches(v4(0xC0000201, 1000, 0x0A010203, 22), 0));
    EXPECT_FALSE(set->matches(v4(0xC0000201, 1000, 0x0B010203, 443), 0));
    EXPECT_TRUE(set->matches(v4(0xC0000201, 60000, 0x0B010203, 443), 0));
    EXPECT_FALSE(set->matches(v4(0xC0000201, 59999, 0x0B010203, 443), 0));

    PackedFlowKey six = v4(0, 1000, 0, 443);
    six.version = 6;
    six.aLo = 1;
    six.bHi = 0x20010DB812345678;
    six.bLo = 9;
    EXPECT_TRUE(set->matches(six, 0));
    // An IPv4 value never matches an IPv6 packet, mapped or not.
    six.bHi = 0;
    six.bLo = 0x0000FFFF0A010203;
    EXPECT_FALSE(set->matches(six, 0));

    auto udp = parsed(document(json::array({rule(leaf("proto", "eq", json::parse("[17.0]")))})));
    EXPECT_TRUE(udp->matches(v4(1, 1, 2, 53, 17), 0));
    EXPECT_FALSE(udp->matches(v4(1, 1, 2, 53, 6), 0));

    auto all = parsed(document(json::array({rule(leaf("dst_ip", "cidr", {"0.0.0.0/0"}))})));
    EXPECT_TRUE(all->matches(v4(1, 1, 0xFFFFFFFF, 1), 0));
    EXPECT_FALSE(all->matches(six, 0));
}

TEST(NetRuleSet, TimeWindowsAndSchedules) {
    json windowed = rule(leaf("dst_port", "eq", {443}));
    windowed["starts_at"] = 1000;
    windowed["expires_at"] = 2000;
    auto set = parsed(document(json::array({windowed})));
    const PackedFlowKey k = v4(1, 1, 2, 443);
    EXPECT_FALSE(set->matches(k, 999));
    EXPECT_TRUE(set->matches(k, 1000));
    EXPECT_TRUE(set->matches(k, 1999));
    EXPECT_FALSE(set->matches(k, 2000));

    // 22:00 to 06:00 starting Mondays.
    const NetSchedule night{2, 1320, 360, 0};
    EXPECT_TRUE(night.contains(monday + 23 * 3600));
    EXPECT_TRUE(night.contains(monday + 86400 + 5 * 3600));
    EXPECT_FALSE(night.contains(monday + 86400 + 23 * 3600));
    EXPECT_FALSE(night.contains(monday + 5 * 3600));
    EXPECT_FALSE(night.contains(monday + 12 * 3600));
    // Same start and end: all day on its days.
    const NetSchedule allMonday{2, 600, 600, 0};
    EXPECT_TRUE(allMonday.contains(monday + 1));
    EXPECT_FALSE(allMonday.contains(monday + 86400));
    // +120 minutes: Saturday 23:30 UTC is Sunday 01:30 local.
    const int64_t saturday = monday - 2 * 86400;
    EXPECT_TRUE((NetSchedule{1, 60, 120, 120}).contains(saturday + 23 * 3600 + 1800));
    EXPECT_FALSE((NetSchedule{64, 60, 120, 120}).contains(saturday + 23 * 3600 + 1800));
    // Before 1970: floor arithmetic keeps the weekday right (31 Dec 1969 was a Wednesday).
    EXPECT_TRUE((NetSchedule{8, 0, 0, 0}).contains(-1));
    // A negative offset moves Monday 00:30 UTC back to Sunday 23:30 local.
    EXPECT_TRUE((NetSchedule{1, 1380, 1439, -60}).contains(monday + 1800));
}
