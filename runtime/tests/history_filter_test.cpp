#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nv/nv_history.h"

namespace {

struct parsed {
    int ok;
    std::string message;
    nv_history_query query;
};

parsed parse(const char *text) {
    parsed p{};
    std::memset(&p.query, 0, sizeof p.query);
    char msg[192] = "unset";
    p.ok = nv_history_parse_filter(text, &p.query, msg, sizeof msg);
    p.message = msg;
    return p;
}

TEST(HistoryFilter, ValuesAreCheckedAndNormalised) {
    struct row {
        const char *text;
        uint32_t key;
        const char *stored;
    } rows[] = {
        {"app:Mail", NV_HISTORY_KEY_APP, "Mail"},
        {"vendor:Ex:ample", NV_HISTORY_KEY_VENDOR, "Ex:ample"},
        {"subscriber:0A:1b:2C:3d:4E:5f", NV_HISTORY_KEY_SUBSCRIBER, "0a:1b:2c:3d:4e:5f"},
        {"host:WWW.Example.COM", NV_HISTORY_KEY_HOST, "www.example.com"},
        {"dst_ip:2001:DB8::1", NV_HISTORY_KEY_DST_IP, "2001:db8::1"},
        {"src_ip:10.0.0.1", NV_HISTORY_KEY_SRC_IP, "10.0.0.1"},
        {"dst_port:0443", NV_HISTORY_KEY_DST_PORT, "443"},
        {"dst_port:65535", NV_HISTORY_KEY_DST_PORT, "65535"},
        {"proto:tcp", NV_HISTORY_KEY_PROTO, "TCP"},
        {"type:end", NV_HISTORY_KEY_TYPE, "END"},
        {"flow_id:0xAb", NV_HISTORY_KEY_FLOW_ID, "000000ab"},
        {"flow_id:DEADBEEF", NV_HISTORY_KEY_FLOW_ID, "deadbeef"},
    };
    for (const auto &r : rows) {
        parsed p = parse(r.text);
        ASSERT_EQ(p.ok, 1) << r.text << ": " << p.message;
        ASSERT_EQ(p.query.condition_count, 1u) << r.text;
        EXPECT_EQ(p.query.conditions[0].key, r.key) << r.text;
        EXPECT_STREQ(p.query.conditions[0].value, r.stored) << r.text;
    }
}

TEST(HistoryFilter, RefusalsNameTheFirstProblem) {
    const std::string v256(256, 'x');
    const std::string long_key(60, 'k');
    const std::string app256 = "app:" + v256;
    /* A quoted text is cut at 48 bytes, backing up over a split two-byte character. */
    const std::string split = std::string(47, 'a') + "\xc3\xa9" + "zz";
    const std::string colonless = long_key;
    struct row {
        std::string text;
        const char *message;
    } rows[] = {
        {"a,b", "filter: expected key:value at \"a\""},
        {",app:x", "filter: expected key:value at \"\""},
        {"app:x,,app:y", "filter: expected key:value at \"\""},
        {"foo:1", "filter: unknown key \"foo\""},
        {"none:1", "filter: unknown key \"none\""},
        {"App:1", "filter: unknown key \"App\""},
        {"app:", "filter: app needs a value of 1..255 bytes"},
        {app256, "filter: app needs a value of 1..255 bytes"},
        {"subscriber:2:0:0:0:0:1", "filter: subscriber must be a MAC address like 02:00:00:00:00:01"},
        {"subscriber:02-00-00-00-00-01", "filter: subscriber must be a MAC address like 02:00:00:00:00:01"},
        {"dst_port:70000", "filter: invalid dst_port value"},
        {"dst_port:+1", "filter: invalid dst_port value"},
        {"dst_port:80x", "filter: invalid dst_port value"},
        {"dst_ip:300.1.1.1", "filter: invalid dst_ip value"},
        {"type:close", "filter: invalid type value"},
        {"flow_id:123456789", "filter: invalid flow_id value"},
        {"flow_id:0x", "filter: invalid flow_id value"},
        {"flow_id:-1", "filter: invalid flow_id value"},
        {split, nullptr},
    };
    for (const auto &r : rows) {
        parsed p = parse(r.text.c_str());
        EXPECT_EQ(p.ok, 0) << r.text;
        if (r.message) {
            EXPECT_EQ(p.message, r.message) << r.text;
        }
    }
    parsed p = parse(split.c_str());
    EXPECT_EQ(p.message, "filter: expected key:value at \"" + std::string(47, 'a') + "\"");
    p = parse((std::string(46, 'a') + "\xc3\xa9:1").c_str());
    EXPECT_EQ(p.message, "filter: unknown key \"" + std::string(46, 'a') + "\xc3\xa9\"");
}

TEST(HistoryFilter, ConditionsAccumulateUpToSixteen) {
    parsed p = parse("app:Mail,app:Chat,proto:udp,");
    ASSERT_EQ(p.ok, 1) << p.message;
    ASSERT_EQ(p.query.condition_count, 3u);
    EXPECT_STREQ(p.query.conditions[1].value, "Chat");

    std::string text;
    for (int i = 0; i < 17; ++i) text += "app:a" + std::to_string(i) + ",";
    p = parse(text.c_str());
    EXPECT_EQ(p.ok, 0);
    EXPECT_EQ(p.message, "filter: at most 16 conditions");
    EXPECT_EQ(p.query.condition_count, 16u);

    /* Conditions already in the record count towards the limit. */
    nv_history_query q{};
    char msg[192];
    ASSERT_EQ(nv_history_parse_filter(std::string(text, 0, text.find("app:a15")).c_str(), &q, msg, sizeof msg), 1);
    EXPECT_EQ(nv_history_parse_filter("host:x", &q, msg, sizeof msg), 1);
    EXPECT_EQ(nv_history_parse_filter("host:y", &q, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "filter: at most 16 conditions");

    EXPECT_EQ(nv_history_parse_filter(nullptr, &q, msg, sizeof msg), 1);
    EXPECT_EQ(nv_history_parse_filter("", &q, msg, sizeof msg), 1);
}

TEST(HistoryFilter, GroupByAcceptsOnlyGroupableNames) {
    uint32_t key = 99;
    EXPECT_EQ(nv_history_parse_group_by("vendor", &key), 1);
    EXPECT_EQ(key, uint32_t(NV_HISTORY_KEY_VENDOR));
    EXPECT_EQ(nv_history_parse_group_by("dst_port", &key), 1);
    EXPECT_EQ(key, uint32_t(NV_HISTORY_KEY_DST_PORT));
    for (const char *bad : {"type", "src_ip", "flow_id", "App", "", "none"})
        EXPECT_EQ(nv_history_parse_group_by(bad, &key), 0) << bad;
    EXPECT_EQ(nv_history_parse_group_by(nullptr, &key), 0);
}

TEST(HistoryFilter, MacFormatter) {
    const uint8_t mac[6] = {0x02, 0xab, 0, 0xff, 0x10, 0x01};
    char buf[62];
    nv_backend_format_mac(mac, buf);
    EXPECT_STREQ(buf, "02:ab:00:ff:10:01");
}

} /* namespace */
