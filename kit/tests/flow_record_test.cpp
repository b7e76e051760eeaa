#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "test_support.h"
#include "traffic/flow_record.h"

using namespace kit;

namespace {

FlowRecord record() {
    FlowRecord r;
    r.flowKey = 7;
    r.app = "Mail";
    r.hostname = "imap.example.com";
    r.destination = "192.0.2.1";
    r.destinationPort = 993;
    r.ipProtocol = 6;
    return r;
}

} // namespace

TEST(HistoryMatch, SelectsFlows) {
    using M = HistoryMatch;
    FlowRecord r = record();
    r.recordedHostname = "IMAP.Example.COM";
    r.hostname = "shown.example";
    EXPECT_TRUE((M{M::Host{"imap.example.com", false}}).selects(r));
    EXPECT_FALSE((M{M::Host{"shown.example", false}}).selects(r)); // the recorded name wins
    EXPECT_TRUE((M{M::Host{"shown.example", true}}).selects(r));
    EXPECT_FALSE((M{M::Host{"SHOWN.example", true}}).selects(r));
    r.recordedHostname.reset();
    EXPECT_TRUE((M{M::Host{"SHOWN.EXAMPLE", false}}).selects(r));

    EXPECT_TRUE((M{M::App{"Mail"}}).selects(r));
    EXPECT_FALSE((M{M::App{"mail"}}).selects(r));
    r.destination = "::ffff:192.0.2.1";
    EXPECT_TRUE((M{M::Address{"192.0.2.1"}}).selects(r));
    r.destination = "2001:0db8:0:0:0:0:0:1";
    EXPECT_TRUE((M{M::Address{"2001:db8::1"}}).selects(r));
    r.destination = "fe80::1%en0";
    EXPECT_FALSE((M{M::Address{"fe80::1"}}).selects(r));
    EXPECT_TRUE((M{M::Address{"fe80::1%en0"}}).selects(r));

    EXPECT_TRUE((M{M::Port{993, std::nullopt}}).selects(r));
    EXPECT_TRUE((M{M::Port{993, 6}}).selects(r));
    EXPECT_FALSE((M{M::Port{993, 17}}).selects(r));
    EXPECT_TRUE((M{M::Unattributed{}}).selects(r));
}

TEST(FlowRecord, ScoresProtocolsAndGeo) {
    FlowRecord r = record();
    r.scores = {{"privacy", std::nullopt, ""}, {"privacy", 2, "x"}, {"privacy", 4, ""}};
    EXPECT_EQ(r.score("privacy"), (FlowScore{"privacy", 2, "x"}));
    EXPECT_EQ(r.score("Privacy"), std::nullopt);

    for (const auto &[number, name] : std::vector<std::pair<int, std::string>>{
             {6, "TCP"}, {58, "ICMPv6"}, {41, "IP 41"}, {0, "IP 0"}, {-3, "IP -3"}}) {
        r.ipProtocol = number;
        EXPECT_EQ(r.protocolName(), name);
    }
    EXPECT_EQ(IPProtocol::number("tcp"), 6);
    EXPECT_EQ(IPProtocol::number("icmpv6"), 58);
    EXPECT_EQ(IPProtocol::number("SCTP"), 132);
    EXPECT_EQ(IPProtocol::number("6"), std::nullopt);

    EXPECT_EQ(r.geoAddress(), std::nullopt);
    r.geo = FlowGeo{FlowGeo::Endpoint::client, "DE", "EU", std::nullopt, 3};
    EXPECT_EQ(r.geoAddress(), std::nullopt); // no source recorded
    r.source = "10.0.0.2";
    EXPECT_EQ(r.geoAddress(), "10.0.0.2");
    r.geo->endpoint = FlowGeo::Endpoint::server;
    EXPECT_EQ(r.geoAddress(), "192.0.2.1");

    FlowRecord other = r;
    EXPECT_EQ(other, r);
    other.geo->asn = 0;
    EXPECT_NE(other, r);
    EXPECT_NE(std::hash<FlowRecord>()(other), std::hash<FlowRecord>()(r));
}

TEST(ClassifierSet, Labels) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "Unlabelled"},
        {"?", "Label unavailable"},
        {";;", ""},
        {"os=mac_os;kind=video-call;+2", "os: Mac os \xC2\xB7 kind: Video call \xC2\xB7 2 more"},
        {"a%3Db=c%25", "a=b: C%"},
        {"x%3By", "x%3By"},
        {"+3a", "+3a"},
        {"+", "+"},
        {"k=", "k: "},
        {"+99999999999999999999", "+99999999999999999999"},
        {"os=%3b", "os: %3b"},
    };
    for (const auto &[text, label] : cases) EXPECT_EQ(ClassifierSet::label(text), label) << text;
}

TEST(ScoreSet, Parses) {
    using V = ScoreSet::Value;
    EXPECT_EQ(ScoreSet::parse(""), (V{V::NotScored{}}));
    EXPECT_EQ(ScoreSet::parse("?"), (V{V::UnknownPolicy{}}));
    EXPECT_EQ(ScoreSet::parse(";;"), (V{V::Scored{{}, 0}}));
    EXPECT_EQ(ScoreSet::parse("+0"), (V{V::Scored{{{"+0", std::nullopt, ""}}, 0}}));
    EXPECT_EQ(ScoreSet::parse("+5;+7"), (V{V::Scored{{}, 12}}));
    EXPECT_EQ(ScoreSet::parse("+5;+7").chips(), std::vector<std::string>{"+12 more"});
    for (const char *rating : {"3a", "-1", " 3", "99999999999999999999", "+3", ""})
        EXPECT_EQ(ScoreSet::parse(std::string("n=") + rating + ":t"), (V{V::Scored{{{"n", std::nullopt, "t"}}, 0}}))
            << rating;
    EXPECT_EQ(ScoreSet::parse("n=0042"), (V{V::Scored{{{"n", 42, ""}}, 0}}));
    // A count beyond 64 bits is not a number: the piece becomes a score named by it.
    EXPECT_EQ(ScoreSet::parse("+99999999999999999999").scores().at(0).name, "+99999999999999999999");
    // Counts that add up beyond 64 bits saturate.
    EXPECT_EQ(std::get<V::Scored>(ScoreSet::parse("+9223372036854775807;+9").value).more, INT64_MAX);
    // Escapes: %3A first, the rest only while a percent sign remains.
    EXPECT_EQ(ScoreSet::parse("a%3Ab%3Dc%25=1:x%3B").scores().at(0), (FlowScore{"a:b=c%", 1, "x;"}));
    EXPECT_EQ(ScoreSet::parse("a%253A=1").scores().at(0).name, "a%3A"); // one pass each, in order

    const V v = ScoreSet::parse("data_sharing=3:low-risk;tracking=:;+4");
    EXPECT_EQ(v.chips(), (std::vector<std::string>{"Data sharing 3/5 \xC2\xB7 Low risk", "Tracking ?/5", "+4 more"}));
    EXPECT_EQ(v.label(), "Data sharing 3/5 \xC2\xB7 Low risk, Tracking ?/5, +4 more");
    EXPECT_EQ(ScoreSet::label(""), "Not scored yet");
    EXPECT_EQ(ScoreSet::parse("a=1").status(), std::nullopt);
    EXPECT_TRUE(ScoreSet::parse(";").chips().empty());
    EXPECT_EQ(ScoreSet::rating(7), "7/5");
}

TEST(AppCategoryPath, LabelsThroughTheTable) {
    AppCategoryPath::setLabels({});
    EXPECT_EQ(AppCategoryPath::label("media/video_streaming"), "Media \xE2\x80\xBA Video Streaming");
    EXPECT_EQ(AppCategoryPath::label("/a//b/"), AppCategoryPath::label("a/b"));
    EXPECT_EQ(AppCategoryPath::label(""), "");
    AppCategoryPath::setLabels({{"media", "Entertainment"}, {"x", "lower case kept"}});
    EXPECT_EQ(AppCategoryPath::label("media/video_streaming"), "Entertainment \xE2\x80\xBA Video Streaming");
    EXPECT_EQ(AppCategoryPath::label("x"), "lower case kept");
    AppCategoryPath::setLabels({});
}

TEST(ProcessIdentity, FromFlowLog) {
    EXPECT_EQ(ProcessIdentity::fromFlowLog(std::string(""), 5, std::string("a")), std::nullopt);
    EXPECT_EQ(ProcessIdentity::fromFlowLog(std::nullopt, 5, std::nullopt), std::nullopt);
    EXPECT_EQ(ProcessIdentity::fromFlowLog(std::string("curl"), 5000000000, std::string("")),
              (ProcessIdentity{2147483647, std::nullopt, std::nullopt, "curl"}));
    EXPECT_EQ(ProcessIdentity::fromFlowLog(std::string("curl"), -5000000000, std::string("com.x"))->pid, INT32_MIN);
    EXPECT_EQ(ProcessIdentity::fromFlowLog(std::string("curl"), std::nullopt, std::string("com.x"))->bundleID, "com.x");
}

TEST(ScalarParts, CutsAtEverySeparatorCodePoint) {
    using P = std::vector<std::string_view>;
    EXPECT_EQ(scalarParts(";a;;b;", U';', true), (P{"", "a", "", "b", ""}));
    EXPECT_EQ(scalarParts(";a;;b;", U';', false), (P{"a", "b"}));
    EXPECT_EQ(scalarParts("", U';', true), (P{""}));
    EXPECT_EQ(scalarParts("a\xC2\xB7" "b", U'\u00B7', false), (P{"a", "b"}));
    EXPECT_EQ(scalarParts("e\xCC\x81;x", U';', false), (P{"e\xCC\x81", "x"}));
}

// Address bytes and texts agree with Python's ipaddress; zone suffixes are refused on purpose
// (ipaddress keeps them as a scope).
TEST(EngineAddress, AgreesWithIpaddress) {
    const std::vector<std::string> texts{
        "192.0.2.1", "0.0.0.0", "255.255.255.255", "::1", "::", "2001:db8::1", "2001:0db8:0:0:0:0:0:1",
        "::ffff:192.0.2.1", "fe80::1:2:3:4", "2001:db8:0:0:1:0:0:1", "1:2:3:4:5:6:7:8", "1::",
        "300.1.1.1", "1.2.3", "1.2.3.4.5", "", " 192.0.2.1", "192.0.2.1 ", "192.0.2.1:80", "2001:db8::g",
        "1:2:3:4:5:6:7:8:9", "[::1]", "::1::", "01.2.3.4"};
    std::string input;
    for (const auto &t : texts) input += t + "\n";
    const auto result = kit_test::runCommand("python3 " NV_KIT_ORACLE_DIR "/address_table.py", input);
    ASSERT_EQ(result.status, 0) << "python3 is required: " << result.output;
    std::istringstream lines(result.output);
    for (const auto &text : texts) {
        SCOPED_TRACE("'" + text + "'");
        std::string packed, compressed;
        ASSERT_TRUE(lines >> packed >> compressed);
        const auto hex = EngineAddress::hex(text);
        EXPECT_EQ(hex.value_or("none"), packed);
        if (hex && compressed != "none") EXPECT_EQ(EngineAddress::text(*hex), compressed);
    }
    EXPECT_EQ(EngineAddress::bytes("fe80::1%en0"), std::nullopt);
    EXPECT_EQ(EngineAddress::bytes(std::string("::1\0", 4)), std::nullopt);
}

TEST(EngineAddress, HexToText) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"C0000201", "192.0.2.1"},
        {"c0000201", "192.0.2.1"},
        {"00000000000000000000FFFFC0000201", "192.0.2.1"},
        {"00000000000000000000FFFF00000000", "0.0.0.0"},
        {"20010DB8000000000000000000000001", "2001:db8::1"},
        {"0000000000000000000000000000FFFF", "::ffff"}, // not mapped: plain IPv6
        {"0000000", std::nullopt},
        {"000000000", std::nullopt},
        {std::string(31, '0'), std::nullopt},
        {"C000020G", std::nullopt},
        {"+C000201", std::nullopt},
    };
    for (const auto &[hex, text] : cases) EXPECT_EQ(EngineAddress::text(hex), text) << hex;
    EXPECT_EQ(EngineAddress::hex("::1"), std::string(31, '0') + "1");
}

// A label computed while the table is replaced uses the old or the new table, never a mixture.
TEST(AppCategoryPath, ReplacingTheTableWhileLabelling) {
    const std::map<std::string, std::string> first{{"a", "A"}, {"b", "B"}};
    const std::map<std::string, std::string> second{{"a", "X"}, {"b", "Y"}};
    const std::string sep = " \xE2\x80\xBA ";
    AppCategoryPath::setLabels(first);
    std::atomic<bool> stop{false};
    std::atomic<int> mixtures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const std::string label = AppCategoryPath::label("a/b");
                if (label != "A" + sep + "B" && label != "X" + sep + "Y") ++mixtures;
            }
        });
    for (int i = 0; i < 2000; ++i) AppCategoryPath::setLabels(i % 2 ? first : second);
    stop = true;
    for (auto &r : readers) r.join();
    EXPECT_EQ(mixtures.load(), 0);
    AppCategoryPath::setLabels({});
}
