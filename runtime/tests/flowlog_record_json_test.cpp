#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cJSON.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config_test_support.h"
#include "flowlog/record_json.h"
#include "flowlog/record_text.h"
#include "flowlog_render_support.h"
#include "nv/nv_errno.h"
#include "nv/nv_flowlog_json.h"

namespace {

using nv_test::RecordBuilder;
using nv_test::TestCatalogue;

const std::vector<std::string> kKeys = {"schema_version",
                                        "timestamp",
                                        "type",
                                        "worker_id",
                                        "flow_id",
                                        "ip_version",
                                        "src_ip",
                                        "dst_ip",
                                        "src_port",
                                        "dst_port",
                                        "proto",
                                        "base_app_id",
                                        "base_app",
                                        "app_id",
                                        "app",
                                        "app_category",
                                        "app_vendor",
                                        "matched_signature",
                                        "action",
                                        "classifiers",
                                        "classifier_revision",
                                        "scores",
                                        "bytes_blocked",
                                        "flow_start_ts",
                                        "flow_last_ts",
                                        "log_ts",
                                        "aggregate_duration_ms",
                                        "aggregate_bytes_in",
                                        "aggregate_bytes_out",
                                        "aggregate_bytes_total",
                                        "aggregate_pkts_in",
                                        "aggregate_pkts_out",
                                        "aggregate_pkts_total",
                                        "interval_start_ts",
                                        "interval_end_ts",
                                        "interval_duration_ms",
                                        "interval_bytes_in",
                                        "interval_bytes_out",
                                        "interval_bytes_total",
                                        "interval_pkts_in",
                                        "interval_pkts_out",
                                        "interval_pkts_total",
                                        "interval_bps_in",
                                        "interval_bps_out",
                                        "interval_bps_total",
                                        "first_seen_c2s",
                                        "last_seen_c2s",
                                        "first_seen_s2c",
                                        "last_seen_s2c",
                                        "server_network_delay",
                                        "client_network_delay",
                                        "server_data_delay",
                                        "end_reason",
                                        "hostname",
                                        "inspection",
                                        "behavior",
                                        "analysis",
                                        "heuristics",
                                        "subscriber_id",
                                        "subscriber_name",
                                        "device"};

nv_flowlog_record sample_record() {
    nv_flowlog_record r{};
    r.type = NV_FLOWLOG_END;
    r.end_reason = NV_FLOWLOG_END_TCP_RST;
    r.worker_id = 3;
    r.flow_id = 0xbeef;
    r.log_ts = 1767323045678ull; /* 2026-01-02T03:04:05.678Z */
    r.flow_start_ts = 1767323000000ull;
    r.ip_version = 4;
    r.proto = 6;
    r.src_port = 51000;
    r.dst_port = 443;
    inet_pton(AF_INET, "10.0.0.2", &r.src_ip4);
    inet_pton(AF_INET, "192.0.2.80", &r.dst_ip4);
    r.app_id = 7;
    r.aggregate_bytes_total = 18446744073709551615ull;
    r.server_network_delay = -250;
    std::snprintf(r.hostname, sizeof r.hostname, "example.org");
    const uint8_t mac[6] = {0x02, 0xab, 0, 0, 0, 0x01};
    std::memcpy(r.subscriber_mac, mac, 6);
    std::snprintf(r.subscriber_name, sizeof r.subscriber_name, "laptop");
    std::snprintf(r.device_detected, sizeof r.device_detected, "phone");
    return r;
}

nv_flowlog_names sample_names() {
    nv_flowlog_names n{};
    std::snprintf(n.base_app, sizeof n.base_app, "tls");
    std::snprintf(n.app, sizeof n.app, "web");
    std::snprintf(n.app_category, sizeof n.app_category, "net/web");
    n.classifier_count = 1;
    n.classifiers[0] = {0, 2, "risk", "high"};
    n.score_count = 1;
    n.scores[0] = {1, 3, 2, "trust", "low"};
    std::snprintf(n.classifier_revision, sizeof n.classifier_revision, "0123456789abcdef");
    return n;
}

std::string format(const nv_flowlog_record &r, const nv_flowlog_names &n) {
    std::string buf(65536, 'X');
    const int len = nv_backend_format_json(&r, &n, buf.data(), buf.size());
    EXPECT_GT(len, 0);
    return len > 0 ? std::string(buf.data(), static_cast<size_t>(len)) : std::string();
}

/* Python's json module, strict about control characters, fed the raw bytes as UTF-8. */
bool python_accepts(const std::string &text) {
    nv_test::PrivateDir dir;
    const std::string path = dir / "lines.json";
    std::ofstream(path, std::ios::binary) << text;
    /* Split on line feeds only: U+2028 and U+0085 may sit raw inside a JSON string. */
    const std::string command = "python3 -c 'import json,sys\nfor line in open(sys.argv[1], \"rb\").read()"
                                ".decode(\"utf-8\").split(\"\\n\")[:-1]:\n    json.loads(line, strict=True)' " +
                                path;
    return std::system(command.c_str()) == 0;
}

TEST(FlowlogRecordJson, CompactObjectHasEveryKeyInOrderWithTextForms) {
    const nv_flowlog_record r = sample_record();
    const nv_flowlog_names n = sample_names();
    const std::string line = format(r, n);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line.find(": "), std::string::npos);
    EXPECT_EQ(line.rfind(R"("device":{"detected":"phone"}})"), line.size() - 31);

    cJSON *doc = cJSON_Parse(line.c_str());
    ASSERT_NE(doc, nullptr);
    std::vector<std::string> keys;
    for (const cJSON *c = doc->child; c != nullptr; c = c->next) keys.push_back(c->string);
    EXPECT_EQ(keys, kKeys);

    auto text = [&](const char *k) { return std::string(cJSON_GetStringValue(cJSON_GetObjectItem(doc, k))); };
    EXPECT_EQ(cJSON_GetObjectItem(doc, "schema_version")->valueint, 16);
    EXPECT_EQ(text("timestamp"), "2026-01-02T03:04:05.678Z");
    EXPECT_EQ(text("type"), "END");
    EXPECT_EQ(text("end_reason"), "tcp_rst");
    EXPECT_EQ(text("flow_id"), "0000beef");
    EXPECT_EQ(text("src_ip"), "10.0.0.2");
    EXPECT_EQ(text("dst_ip"), "192.0.2.80");
    EXPECT_EQ(text("proto"), "TCP");
    EXPECT_EQ(text("subscriber_id"), "02:ab:00:00:00:01");
    EXPECT_EQ(text("classifier_revision"), "0123456789abcdef");
    cJSON_Delete(doc);
    /* Exact text where cJSON's doubles would blur it. */
    EXPECT_NE(line.find(R"("aggregate_bytes_total":18446744073709551615,)"), std::string::npos);
    EXPECT_NE(line.find(R"("server_network_delay":-250,)"), std::string::npos);
    EXPECT_NE(line.find(R"("classifiers":{"risk":"high"},)"), std::string::npos);
    EXPECT_NE(line.find(R"("scores":{"trust":{"rating":3,"term":"low"}},)"), std::string::npos);
    EXPECT_NE(line.find(R"("inspection":{},"behavior":{},"analysis":{},"heuristics":{},"subscriber_id")"),
              std::string::npos);
}

TEST(FlowlogRecordJson, TextFormsOfOtherValues) {
    nv_flowlog_record r = sample_record();
    nv_flowlog_names n = sample_names();
    r.type = NV_FLOWLOG_NEW;
    r.end_reason = 0;
    r.proto = 99;
    r.ip_version = 6;
    inet_pton(AF_INET6, "2001:db8::1", r.src_ip6);
    inet_pton(AF_INET6, "::ffff:192.0.2.1", r.dst_ip6);
    n.classifier_unresolved = 1;
    const std::string line = format(r, n);
    for (const char *part : {R"("type":"NEW")", R"("end_reason":"unknown")", R"("proto":"OTHER")",
                             R"("src_ip":"2001:db8::1")", R"("dst_ip":"::ffff:192.0.2.1")", R"("classifiers":null,)"})
        EXPECT_NE(line.find(part), std::string::npos) << part;
}

TEST(FlowlogRecordText, AddressesFlowIdsAndMacsMatchTheLibraryForms) {
    struct v4case {
        const char *text;
    } v4[] = {{"0.0.0.0"}, {"255.255.255.255"}, {"10.0.100.9"}, {"192.168.1.20"}, {"1.2.3.4"}};
    for (const v4case &c : v4) {
        nv_flowlog_record r{};
        r.ip_version = 4;
        inet_pton(AF_INET, c.text, &r.src_ip4);
        inet_pton(AF_INET, "100.64.0.1", &r.dst_ip4);
        char src[kFlowlogAddressBytes], dst[kFlowlogAddressBytes];
        flowlog_format_addresses(&r, src, dst);
        EXPECT_STREQ(src, c.text);
        EXPECT_STREQ(dst, "100.64.0.1");
    }
    for (uint32_t id : {0u, 0x1fu, 0xdeadbeefu, 0xffffffffu}) {
        char got[kFlowlogFlowIdBytes], want[16];
        flowlog_format_flow_id(id, got);
        std::snprintf(want, sizeof want, "%08x", id);
        EXPECT_STREQ(got, want);
    }
    const uint8_t mac[6] = {0x00, 0x1b, 0xa0, 0xff, 0x09, 0xc3};
    char text[kFlowlogMacBytes];
    flowlog_format_mac(mac, text);
    EXPECT_STREQ(text, "00:1b:a0:ff:09:c3");
}

TEST(FlowlogRecordJson, NetworkTextThatIsNotUtf8StillGivesValidJson) {
    nv_flowlog_record r = sample_record();
    nv_flowlog_names n = sample_names();
    std::snprintf(r.hostname, sizeof r.hostname, "ev\xC3il\x1b[31m\xFF\xED\xA0\x80.example\"\\");
    std::snprintf(r.subscriber_name, sizeof r.subscriber_name, "\xF0\x9F\x98");
    std::snprintf(r.device_detected, sizeof r.device_detected, "tab\there\xE2\x80\xA8");
    std::snprintf(n.app_vendor, sizeof n.app_vendor, "Vendor \xE9");
    n.classifiers[0].value[0] = '\x80';
    std::string lines = format(r, n);
    EXPECT_NE(
        lines.find("\"ev\xEF\xBF\xBDil\\u001b[31m\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.example\\\"\\\\\""),
        std::string::npos)
        << lines;

    /* A full 255-byte host name of control bytes grows six-fold and is still never cut. */
    std::memset(r.hostname, 0x01, 255);
    r.hostname[255] = '\0';
    const std::string wide = format(r, n);
    EXPECT_NE(wide.find("\"hostname\":\"" +
                        [] {
                            std::string s;
                            for (int i = 0; i < 255; ++i) s += "\\u0001";
                            return s;
                        }() +
                        "\""),
              std::string::npos);
    lines += wide;
    EXPECT_TRUE(python_accepts(lines)) << lines;
}

class FlowlogRecordJsonGroups : public ::testing::Test {
protected:
    TestCatalogue catalogue{{
        {"flow.geo.country", NV_FLOWLOG_FIELD_STRING, "country"},
        {"flow.process.pid", NV_FLOWLOG_FIELD_U32, "pid"},
        {"flow.inspection.sni", NV_FLOWLOG_FIELD_STRING, "sni"},
    }};
};

TEST_F(FlowlogRecordJsonGroups, GeoAndProcessOnlyWhenNotEmpty) {
    const nv_flowlog_names n = sample_names();
    RecordBuilder b;
    b.r = sample_record();
    b.text("flow.inspection.sni", "a.example");
    std::string line = format(b.r, n);
    EXPECT_NE(
        line.find(R"("inspection":{"sni":"a.example"},"behavior":{},"analysis":{},"heuristics":{},"subscriber_id")"),
        std::string::npos)
        << line;

    b.text("flow.geo.country", "NL").u32("flow.process.pid", 4242);
    line = format(b.r, n);
    EXPECT_NE(line.find(R"("heuristics":{},"geo":{"country":"NL"},"process":{"pid":4242},"subscriber_id")"),
              std::string::npos)
        << line;
    EXPECT_TRUE(python_accepts(line));
}

TEST_F(FlowlogRecordJsonGroups, PrettyLayoutOneMemberPerLine) {
    RecordBuilder b;
    b.r = sample_record();
    b.text("flow.geo.country", "NL");
    const nv_flowlog_names n = sample_names();
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    const long written = flowlog_write_record_json(stream, &b.r, &n, true);
    std::fclose(stream);
    const std::string pretty(text, size);
    std::free(text);
    EXPECT_EQ(written, static_cast<long>(pretty.size()));

    std::vector<std::string> lines;
    std::istringstream in(pretty);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), kKeys.size() + 3); /* braces and geo */
    EXPECT_EQ(lines.front(), "{");
    EXPECT_EQ(lines.back(), "}");
    EXPECT_EQ(lines[1], "  \"schema_version\": 16,");
    EXPECT_EQ(lines[lines.size() - 2], "  \"device\": {\"detected\": \"phone\"}");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  \"geo\": {\"country\":\"NL\"},"), lines.end());
    for (size_t i = 1; i + 2 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("  \"", 0), 0u) << lines[i];
        EXPECT_EQ(lines[i].back(), ',') << lines[i];
    }
    cJSON *doc = cJSON_Parse(pretty.c_str());
    EXPECT_NE(doc, nullptr);
    cJSON_Delete(doc);
}

TEST(FlowlogRecordJson, FormatJsonBufferLimits) {
    const nv_flowlog_record r = sample_record();
    const nv_flowlog_names n = sample_names();
    const std::string line = format(r, n);

    char small[10] = "junk";
    EXPECT_EQ(nv_backend_format_json(&r, &n, small, sizeof small), -NV_ENOSPC);
    EXPECT_STREQ(small, "");

    std::string exact(line.size(), 'X'); /* no room for the terminator */
    EXPECT_EQ(nv_backend_format_json(&r, &n, exact.data(), exact.size()), -NV_ENOSPC);
    EXPECT_EQ(exact[0], '\0');
    std::string fits(line.size() + 1, 'X');
    EXPECT_EQ(nv_backend_format_json(&r, &n, fits.data(), fits.size()), static_cast<int>(line.size()));
    EXPECT_EQ(std::string(fits.c_str()), line);

    char buf[64];
    EXPECT_EQ(nv_backend_format_json(nullptr, &n, buf, sizeof buf), -NV_EINVAL);
    EXPECT_EQ(nv_backend_format_json(&r, nullptr, buf, sizeof buf), -NV_EINVAL);
    EXPECT_EQ(nv_backend_format_json(&r, &n, nullptr, sizeof buf), -NV_EINVAL);
    EXPECT_EQ(nv_backend_format_json(&r, &n, buf, 1), -NV_EINVAL);
}

TEST(FlowlogNamesJson, ClassifiersAndScoresAsJsonAndPairs) {
    nv_flowlog_names n{};
    n.classifier_count = 2;
    n.classifiers[0] = {0, 0, "a:b", "c=d"};
    n.classifiers[1] = {3, 1, "semi;co\\", "ctl\x01\x7f"};
    n.score_count = 2;
    n.scores[0] = {0, 5, 1, "x:y", "t;u"};
    n.scores[1] = {2, 1, 1, "q\"", "w=z"};
    char out[512];

    ASSERT_GT(nv_backend_classifiers_json(&n, out, sizeof out), 0);
    EXPECT_STREQ(out, R"({"a:b":"c=d","semi;co\\":"ctl\u0001)"
                      "\x7f"
                      R"("})");
    ASSERT_GT(nv_backend_scores_json(&n, out, sizeof out), 0);
    EXPECT_STREQ(out, R"({"x:y":{"rating":5,"term":"t;u"},"q\"":{"rating":1,"term":"w=z"}})");
    ASSERT_GT(nv_backend_classifiers_pairs(&n, out, sizeof out), 0);
    EXPECT_STREQ(out, R"(a:b=c\=d;semi\;co\\=ctl\x01\x7f)");
    ASSERT_GT(nv_backend_scores_pairs(&n, out, sizeof out), 0);
    EXPECT_STREQ(out, R"(x\:y=5:t\;u;q"=1:w\=z)");

    /* Names are read up to their 32 bytes even without a terminator. */
    std::memset(n.classifiers[0].name, 'n', sizeof n.classifiers[0].name);
    n.classifier_count = 1;
    ASSERT_GT(nv_backend_classifiers_json(&n, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), "{\"" + std::string(32, 'n') + "\":\"c=d\"}");

    nv_flowlog_names none{};
    EXPECT_EQ(nv_backend_classifiers_json(&none, out, sizeof out), 2);
    EXPECT_STREQ(out, "{}");
    EXPECT_EQ(nv_backend_scores_json(&none, out, sizeof out), 2);
    EXPECT_EQ(nv_backend_classifiers_pairs(&none, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(nv_backend_scores_pairs(&none, out, sizeof out), 0);
    none.classifier_unresolved = 1;
    EXPECT_EQ(nv_backend_classifiers_json(&none, out, sizeof out), 4);
    EXPECT_STREQ(out, "null");
}

TEST(FlowlogNamesJson, CountsAboveTheTablesAndSmallBuffersFailEmpty) {
    nv_flowlog_names n{};
    n.classifier_count = 9;
    n.score_count = 5;
    char out[64] = "junk";
    EXPECT_EQ(nv_backend_classifiers_json(&n, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(nv_backend_classifiers_pairs(&n, out, sizeof out), -1);
    EXPECT_EQ(nv_backend_scores_json(&n, out, sizeof out), -1);
    EXPECT_EQ(nv_backend_scores_pairs(&n, out, sizeof out), -1);

    n.classifier_count = 1;
    n.classifiers[0] = {0, 0, "name", "value"};
    n.score_count = 1;
    n.scores[0] = {0, 1, 1, "name", "term"};
    char tiny[8] = "junk";
    for (auto fn :
         {nv_backend_classifiers_json, nv_backend_scores_json, nv_backend_classifiers_pairs, nv_backend_scores_pairs}) {
        std::strcpy(tiny, "junk");
        EXPECT_EQ(fn(&n, tiny, sizeof tiny), -1);
        EXPECT_STREQ(tiny, "");
    }
}

} /* namespace */
