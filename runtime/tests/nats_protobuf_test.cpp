/* The flow-log protobuf payload, decoded by protoc against a hand-written schema. */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "flowlog_render_support.h"
#include "flowlog_sample_record.h"
#include "nats_test_support.h"
#include "nv/nv_flowlog_nats.h"
#include "support/oracle.h"

namespace {

struct encoded {
    int rc;
    std::string bytes;
};

encoded encode(const nv_flowlog_record &r, const nv_flowlog_names &n, size_t capacity = NV_FLOWLOG_NATS_PAYLOAD_MAX) {
    std::vector<uint8_t> out(capacity);
    size_t length = 99;
    int rc = nv_flowlog_protobuf_v1_encode(&r, &n, "edge-1", "edge-1:tok:0000000000000000:00000001:1", out.data(),
                                           capacity, &length);
    if (rc != 0) {
        EXPECT_EQ(length, 0u);
    }
    return {rc, std::string(reinterpret_cast<const char *>(out.data()), length)};
}

nv_flowlog_names no_names() { return nv_flowlog_names{}; }

TEST(NatsProtobuf, BareNewRecordCarriesOnlyTheAlwaysFieldsAndTheAddressPair) {
    nv_flowlog_record r{};
    r.type = NV_FLOWLOG_NEW;
    r.ip_version = 4;
    r.src_ip4 = htonl(0x0a000001);
    r.dst_ip4 = 0;
    const std::string id = "edge-1:tok:0000000000000000:00000001:1";
    std::string always; /* fields 1 to 4 */
    always.append("\x08\x01\x12\x06", 4);
    always.append("edge-1");
    always.push_back('\x1a');
    always.push_back(char(id.size()));
    always.append(id);
    always.append("\x20\x01", 2);
    std::string want = always;
    want.append("\xb0\x01\x04", 3); /* ip_version 4 */
    want.append("\xba\x01\x04\x0a\x00\x00\x01", 7); /* src_ip */
    want.append("\xc2\x01\x04\x00\x00\x00\x00", 7); /* dst_ip, written although all zero */
    EXPECT_EQ(encode(r, no_names()).bytes, want);

    r.ip_version = 0;
    r.server_network_delay = -1;
    want = always;
    want.append("\x98\x01\x01", 3);
    EXPECT_EQ(encode(r, no_names()).bytes, want) << "no address fields at version 0; sint32 -1 is varint 1";
}

TEST(NatsProtobuf, ProtocDecodesEveryFieldKind) {
    NV_NEED_ORACLE(nvtest::have_program("protoc"), "protoc");
    nv_test::PrivateDir dir;
    nv_test::TestCatalogue catalogue({{"flow.inspection.tls.sni", NV_FLOWLOG_FIELD_STRING, "tls.sni"},
                                      {"flow.geo.asn", NV_FLOWLOG_FIELD_U32, "asn"}});
    nv_flowlog_record r = nv_test::RecordBuilder{sample_flowlog_record(NV_FLOWLOG_END, 0x1234)}
                              .text("flow.inspection.tls.sni", "caf\xc3\xa9\xff")
                              .u32("flow.geo.asn", 64500)
                              .u8("unknown.level", 0)
                              .text("unknown.empty", "")
                              .value<int32_t>("unknown.signed", NV_FLOWLOG_FIELD_I32, -3)
                              .flag("unknown.flag", true)
                              .real("unknown.real", 0.5f)
                              .ipv4("unknown.addr", "192.0.2.7")
                              .text("unknown.raw", std::string("\x00\x01", 2), -1, NV_FLOWLOG_FIELD_BYTES)
                              .r;
    r.end_reason = NV_FLOWLOG_END_TIMEOUT;
    r.client_network_delay = 1500;
    std::snprintf(r.hostname, sizeof r.hostname, "host\xc3");
    r.subscriber_mac[0] = 0xaa;
    std::snprintf(r.device_detected, sizeof r.device_detected, "tv");
    nv_flowlog_names n = sample_flowlog_names();
    n.classifier_count = 3;
    n.classifiers[0] = {1, 4, "tier", "gold"};
    n.score_count = 1;
    n.scores[0] = {2, 3, 1, "risk", "low"};
    std::snprintf(n.app_vendor, sizeof n.app_vendor, "Vendor");

    const encoded e = encode(r, n);
    ASSERT_EQ(e.rc, 0);
    const std::string text = nv_test::protoc_decode(dir, e.bytes);
    const char *expected[] = {
        "wire_schema_version: 1\n",
        "source_id: \"edge-1\"\n",
        "message_id: \"edge-1:tok:0000000000000000:00000001:1\"\n",
        "type: 3\n",
        "end_reason: 3\n",
        "flow_id: 4660\n",
        "log_ts: 1767323045678\n",
        "client_network_delay: 1500\n",
        "src_ip: \"\\n\\000\\000\\001\"\n",
        "dst_port: 443\n",
        "base_app: \"unknown\"\n",
        "hostname: \"host\\357\\277\\275\"\n",
        "named_fields {\n  field_id: ",
        "  canonical_name: \"flow.inspection.tls.sni\"\n  json_key: \"tls.sni\"\n  type: 1\n  length: 6\n"
        "  string_value: \"caf\\303\\251\\357\\277\\275\"\n}",
        "  canonical_name: \"flow.geo.asn\"\n  json_key: \"asn\"\n  type: 5\n  unsigned_value: 64500\n}",
        "  type: 3\n  unsigned_value: 0\n}",
        "  type: 1\n  string_value: \"\"\n}",
        "  type: 7\n  signed_value: -3\n}",
        "  type: 8\n  bool_value: true\n}",
        "  type: 9\n  float_value: 0.5\n}",
        "  type: 10\n  aux: 4\n  ip_address: \"\\300\\000\\002\\007\"\n}",
        "  type: 2\n  length: 2\n  bytes_value: \"\\000\\001\"\n}",
        "subscriber_id: \"\\252\\000\\000\\000\\000\\000\"\n",
        "device: \"tv\"\n",
        "classifiers {\n  slot_id: 1\n  value_id: 4\n  slot: \"tier\"\n  value: \"gold\"\n}\n"
        "classifiers {\n}\nclassifiers {\n}\n",
        "app_vendor: \"Vendor\"\n",
        "scores {\n  score_id: 2\n  rating: 3\n  term_id: 1\n  score: \"risk\"\n  term: \"low\"\n}\n",
    };
    for (const char *line : expected) EXPECT_NE(text.find(line), std::string::npos) << line << "\n--- in ---\n" << text;
    EXPECT_EQ(text.find("unknown."), std::string::npos) << "no catalogue names for unknown ids";
    EXPECT_EQ(text.find("protoc failed"), std::string::npos) << text;
}

TEST(NatsProtobuf, InvalidRecordsFailWhole) {
    nv_test::TestCatalogue catalogue({{"flow.geo.asn", NV_FLOWLOG_FIELD_U32, "asn"}});
    const nv_flowlog_record base = sample_flowlog_record(NV_FLOWLOG_UPDATE, 9);
    const nv_flowlog_names names = sample_flowlog_names();
    struct Case {
        const char *what;
        void (*change)(nv_flowlog_record &, nv_flowlog_names &);
        size_t capacity;
    } cases[] = {
        {"type 0", [](nv_flowlog_record &r, nv_flowlog_names &) { r.type = 0; }, 65536},
        {"hostname fills 256 bytes",
         [](nv_flowlog_record &r, nv_flowlog_names &) { std::memset(r.hostname, 'h', sizeof r.hostname); }, 65536},
        {"app fills 48 bytes", [](nv_flowlog_record &, nv_flowlog_names &n) { std::memset(n.app, 'a', sizeof n.app); },
         65536},
        {"revision fills 17 bytes",
         [](nv_flowlog_record &, nv_flowlog_names &n) {
             std::memset(n.classifier_revision, 'r', sizeof n.classifier_revision);
         },
         65536},
        {"ip_version 5", [](nv_flowlog_record &r, nv_flowlog_names &) { r.ip_version = 5; }, 65536},
        {"nine classifiers", [](nv_flowlog_record &, nv_flowlog_names &n) { n.classifier_count = 9; }, 65536},
        {"five scores", [](nv_flowlog_record &, nv_flowlog_names &n) { n.score_count = 5; }, 65536},
        {"65 fields", [](nv_flowlog_record &r, nv_flowlog_names &) { r.field_count = 65; }, 65536},
        {"catalogue type differs",
         [](nv_flowlog_record &r, nv_flowlog_names &) { r = nv_test::RecordBuilder{r}.u8("flow.geo.asn", 1).r; },
         65536},
        {"text outside the used bytes",
         [](nv_flowlog_record &r, nv_flowlog_names &) {
             r = nv_test::RecordBuilder{r}.text("unknown.t", "abc").r;
             r.field_bytes = 2;
         },
         65536},
        {"address aux 5",
         [](nv_flowlog_record &r, nv_flowlog_names &) {
             r = nv_test::RecordBuilder{r}.ipv4("unknown.a", "192.0.2.1").r;
             r.fields[r.field_count - 1].aux = 5;
         },
         65536},
        {"type 11",
         [](nv_flowlog_record &r, nv_flowlog_names &) {
             r = nv_test::RecordBuilder{r}.u8("unknown.x", 1).r;
             r.fields[0].type = 11;
         },
         65536},
        {"capacity short by one", [](nv_flowlog_record &, nv_flowlog_names &) {}, 0},
    };
    const size_t full = encode(base, names).bytes.size();
    for (const Case &c : cases) {
        nv_flowlog_record r = base;
        nv_flowlog_names n = names;
        c.change(r, n);
        EXPECT_EQ(encode(r, n, c.capacity == 0 ? full - 1 : c.capacity).rc, -2) << c.what;
    }
    nv_flowlog_record r = base;
    std::memset(r.hostname, 'h', sizeof r.hostname - 1);
    r.hostname[sizeof r.hostname - 1] = '\0';
    EXPECT_EQ(encode(r, names).rc, 0) << "255 bytes fit";
    EXPECT_EQ(encode(base, names, full).rc, 0) << "exact capacity";
    size_t length = 0;
    uint8_t out[64];
    EXPECT_EQ(nv_flowlog_protobuf_v1_encode(&base, &names, "", "m", out, sizeof out, &length), -2);
    EXPECT_EQ(nv_flowlog_protobuf_v1_encode(&base, &names, "s", "", out, sizeof out, &length), -2);
}

} /* namespace */
