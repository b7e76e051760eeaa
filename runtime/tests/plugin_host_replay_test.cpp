/*
 * A capture replayed through fixture plug-ins in the real start-up order, checked against
 * tshark: the packet recorder's flows and payloads, the TLS server names, and the flows that
 * began. ClientHellos are Python's own, framed into a capture by text2pcap.
 */
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "nv/nv_flowlog_backend.h"
#include "nv/nv_flowlog_record.h"

#include "plugin_host_support.h"
#include "support/oracle.h"

using namespace nv_test;
using testing::ElementsAre;

namespace {

bytes tcp_segment(uint16_t sport, uint16_t dport, uint8_t flags, uint32_t seq, const bytes &payload) {
    bytes b;
    put16(b, sport);
    put16(b, dport);
    put32(b, seq);
    put32(b, 0);
    b.push_back(0x50);
    b.push_back(flags);
    put16(b, 0xffff);
    put16(b, 0);
    put16(b, 0);
    return b + payload;
}

bytes tcp_frame(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint8_t flags, uint32_t seq,
                const bytes &payload = {}) {
    return ethernet(ipv4(src, dst, 6, tcp_segment(sport, dport, flags, seq, payload)), 0x0800);
}

bytes udp_frame(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, const bytes &payload) {
    bytes b;
    put16(b, sport);
    put16(b, dport);
    put16(b, static_cast<uint16_t>(8 + payload.size()));
    put16(b, 0);
    return ethernet(ipv4(src, dst, 17, b + payload), 0x0800);
}

bytes from_hex(const std::string &hex) {
    bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

/* The first flight of a TLS client for server_name, as Python's ssl writes it. */
bytes client_hello(const std::string &server_name) {
    const std::string script =
        "import ssl,sys\n"
        "c=ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT);c.check_hostname=False;c.verify_mode=ssl.CERT_NONE\n"
        "i=ssl.MemoryBIO();o=ssl.MemoryBIO();s=c.wrap_bio(i,o,server_hostname=sys.argv[1])\n"
        "try:\n s.do_handshake()\nexcept ssl.SSLWantReadError:\n pass\n"
        "sys.stdout.write(o.read().hex())\n";
    return from_hex(run_command("python3 -c '" + script + "' " + server_name));
}

bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

std::vector<std::string> split(const std::string &line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator)) fields.push_back(field);
    if (!line.empty() && line.back() == separator) fields.emplace_back();
    return fields;
}

std::string without_colons(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
    return s;
}

/* A flow-log back end that keeps the records it is given. */
std::mutex g_records_lock;
std::vector<nv_flowlog_record> g_records;
int keep_validate(const cJSON *, char *, size_t) { return 0; }
int keep_init(const cJSON *, void **state) {
    *state = nullptr;
    return 0;
}
int keep_write(const nv_flowlog_record *record, const nv_flowlog_names *, void *) {
    std::lock_guard<std::mutex> lock(g_records_lock);
    g_records.push_back(*record);
    return 0;
}
void keep_destroy(void *) {}
const nv_backend_type kKeepRecords = {"t_host_replay", "keeps replayed records", keep_validate, keep_init, keep_write,
                                      keep_destroy,    nullptr,                  nullptr,       nullptr,   nullptr,
                                      nullptr};

uint32_t fnv1a(const std::string &name) {
    uint32_t h = 0x811C9DC5u;
    for (const char c : name) h = (h ^ static_cast<uint8_t>(c)) * 0x01000193u;
    return h;
}

/* The string field of an END record, or "<none>". */
std::string record_text(const nv_flowlog_record &r, uint32_t field_id) {
    for (uint16_t i = 0; i < r.field_count; i++) {
        const nv_flowlog_field &f = r.fields[i];
        if (f.field_id != field_id || f.type != NV_FLOWLOG_FIELD_STRING) continue;
        uint16_t offset;
        std::memcpy(&offset, f.value, sizeof offset);
        return std::string(reinterpret_cast<const char *>(r.field_values + offset), f.length);
    }
    return "<none>";
}

class ReplayThroughPlugins : public host_test::PluginHost {
protected:
    void SetUp() override {
        PluginHost::SetUp();
        nv_backend_register(&kKeepRecords);
        std::lock_guard<std::mutex> lock(g_records_lock);
        g_records.clear();
    }
};

TEST_F(ReplayThroughPlugins, RecorderSniAndFlowStartsMatchTshark) {
    NV_NEED_ORACLE(nvtest::have_program("tshark"), "tshark");
    NV_NEED_ORACLE(nvtest::have_program("text2pcap"), "text2pcap");
    NV_NEED_ORACLE(nvtest::have_program("python3"), "python3");

    const uint32_t a = v4(10, 0, 0, 1), b = v4(10, 0, 0, 2), c = v4(10, 0, 0, 3), d = v4(10, 0, 0, 4);
    const uint32_t web = v4(93, 184, 216, 34), dns = v4(8, 8, 8, 8), cdn = v4(1, 1, 1, 1), http = v4(5, 5, 5, 5);
    const bytes hello_one = client_hello("example.com"), hello_two = client_hello("norvane.test");
    ASSERT_GT(hello_one.size(), 100u);
    const uint8_t syn = 0x02, ack = 0x10, synack = 0x12, psh = 0x18, fin = 0x11;
    const std::vector<bytes> frames = {
        tcp_frame(a, web, 40001, 443, syn, 1),
        tcp_frame(web, a, 443, 40001, synack, 900),
        tcp_frame(a, web, 40001, 443, ack, 2),
        tcp_frame(a, web, 40001, 443, psh, 2, hello_one),
        udp_frame(c, dns, 5353, 53, text("query-one")),
        tcp_frame(web, a, 443, 40001, psh, 901, text("not really a server hello")),
        tcp_frame(b, cdn, 40002, 443, syn, 1),
        tcp_frame(cdn, b, 443, 40002, synack, 500),
        tcp_frame(b, cdn, 40002, 443, psh, 2, hello_two),
        udp_frame(dns, c, 53, 5353, text("answer")),
        tcp_frame(d, http, 40004, 80, psh, 1, text("GET / HTTP/1.1\r\nHost: plain\r\n\r\n")),
        tcp_frame(http, d, 80, 40004, psh, 1, text("HTTP/1.1 204 No Content\r\n\r\n")),
        tcp_frame(a, web, 40001, 443, fin, 2 + static_cast<uint32_t>(hello_one.size())),
        tcp_frame(web, a, 443, 40001, fin, 926),
    };
    const std::string capture = text2pcap(tree, "replay.pcap", 1, frames);

    bundle("sni", NV_DISPATCH_SNI, ", \"sni\": true");
    const std::string recorder = bundle("recorder", NV_DISPATCH_RECORDER);
    const std::string listener = bundle("listener", NV_DISPATCH_LISTENER);
    ASSERT_EQ(discover(), 0);
    std::unique_ptr<cJSON, void (*)(cJSON *)> flow_log(
        cJSON_Parse(R"({"flow_logger": {"backends": {"keep": {"enabled": true, "type": "t_host_replay"}}}})"),
        cJSON_Delete);
    ASSERT_EQ(start(flow_log.get()), 0);
    ASSERT_EQ(nv_pcap_process_file(capture.c_str()), static_cast<int64_t>(frames.size()));
    stop();

    /* Packet by packet: the same flows (one-to-one with tshark's streams) and payloads. */
    const auto packets = lines_with(recorder, "packet ");
    const std::string fields = run_command("tshark -r '" + capture +
                                           "' -T fields -E separator=/t -e tcp.stream -e udp.stream -e tcp.payload "
                                           "-e udp.payload 2>/dev/null");
    std::vector<std::string> rows = split(fields, '\n');
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    ASSERT_EQ(packets.size(), rows.size()) << fields;
    std::map<std::string, std::string> flow_to_stream, stream_to_flow;
    for (size_t i = 0; i < rows.size(); i++) {
        const auto t = split(rows[i], '\t');
        ASSERT_EQ(t.size(), 4u) << rows[i];
        const std::string stream = t[0].empty() ? "udp " + t[1] : "tcp " + t[0];
        const std::string payload = without_colons(t[0].empty() ? t[3] : t[2]);
        const auto r = split(packets[i], ' ');
        ASSERT_EQ(r.size(), 4u) << packets[i];
        EXPECT_EQ(flow_to_stream.emplace(r[1], stream).first->second, stream) << "packet " << i;
        EXPECT_EQ(stream_to_flow.emplace(stream, r[1]).first->second, r[1]) << "packet " << i;
        EXPECT_EQ(r[3], payload) << "packet " << i;
    }
    EXPECT_EQ(flow_to_stream.size(), 4u);

    /* tls_sni carries exactly the server names tshark reads from the ClientHellos. */
    std::vector<std::string> names;
    for (const auto &line : lines_with(listener, "event 3 ")) names.push_back(split(line, ' ')[3]);
    std::vector<std::string> tshark_names =
        split(run_command("tshark -r '" + capture +
                          "' -Y tls.handshake.type==1 -T fields -e tls.handshake.extensions_server_name 2>/dev/null"),
              '\n');
    while (!tshark_names.empty() && tshark_names.back().empty()) tshark_names.pop_back();
    EXPECT_EQ(names, tshark_names);
    EXPECT_THAT(names, ElementsAre("example.com", "norvane.test"));

    /* The names the SNI plug-in published as a field reach the flows' END records. */
    std::vector<std::string> published;
    {
        std::lock_guard<std::mutex> lock(g_records_lock);
        for (const nv_flowlog_record &r : g_records)
            if (r.type == NV_FLOWLOG_END && r.dst_port == 443) published.push_back(record_text(r, fnv1a("fixture.sni")));
    }
    EXPECT_THAT(published, testing::UnorderedElementsAreArray(tshark_names));

    /* One flow_new per conversation; every flow ends with flow_end at the latest at shutdown. */
    const std::string conv = run_command("tshark -r '" + capture + "' -q -z conv,tcp -z conv,udp 2>/dev/null");
    size_t conversations = 0;
    for (const auto &line : split(conv, '\n'))
        if (line.find("<->") != std::string::npos) conversations++;
    EXPECT_EQ(lines_with(listener, "event 0 ").size(), conversations);
    EXPECT_EQ(lines_with(listener, "event 2 ").size(), conversations);
    EXPECT_EQ(lines_with(listener, "flow_end ").size(), conversations);
    EXPECT_TRUE(lines_with(listener, "event 12 ").empty());
}

/* Frames that carry no IP packet reach the non-IP hooks with their Ethernet header intact; the
 * frames tshark finds neither IPv4 nor IPv6 in are exactly the ones the hook saw. */
TEST_F(ReplayThroughPlugins, CapturedFramesWithoutIpReachTheNonIpHooks) {
    NV_NEED_ORACLE(nvtest::have_program("tshark"), "tshark");
    NV_NEED_ORACLE(nvtest::have_program("text2pcap"), "text2pcap");
    const auto link_frame = [](uint8_t source, uint16_t ether_type, size_t body) {
        bytes f = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0, source};
        put16(f, ether_type);
        f.insert(f.end(), body, 0x11);
        return f;
    };
    const std::vector<bytes> frames = {
        link_frame(0x2a, 0x0806, 28),
        udp_frame(v4(10, 0, 0, 1), v4(10, 0, 0, 2), 5353, 53, text("query")),
        link_frame(0x2b, 0x0806, 46),
        link_frame(0x2c, 0x88CC, 60),
        tcp_frame(v4(10, 0, 0, 1), v4(10, 0, 0, 3), 40000, 80, 0x02, 1),
    };
    const std::string capture = text2pcap(tree, "link.pcap", 1, frames);
    const std::string hook = bundle("arp_first", NV_DISPATCH_ARP_FIRST);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(nv_pcap_process_file(capture.c_str()), static_cast<int64_t>(frames.size()));
    stop();

    std::vector<std::string> expected;
    const std::string fields = run_command("tshark -r '" + capture +
                                           "' -Y 'not ip and not ipv6' -T fields -E separator=/t -e eth.type "
                                           "-e eth.src -e frame.cap_len 2>/dev/null");
    for (const std::string &row : split(fields, '\n')) {
        if (row.empty()) continue;
        const auto f = split(row, '\t');
        ASSERT_EQ(f.size(), 3u) << row;
        char line[64];
        std::snprintf(line, sizeof line, "non_ip %04lx %s 0 0 %d", std::stoul(f[0], nullptr, 16),
                      f[1].substr(f[1].size() - 2).c_str(), std::stoi(f[2]) - 14);
        expected.push_back(line);
    }
    EXPECT_EQ(lines_with(hook, "non_ip "), expected);
    EXPECT_THAT(expected, ElementsAre("non_ip 0806 2a 0 0 28", "non_ip 0806 2b 0 0 46", "non_ip 88cc 2c 0 0 60"));
}

} /* namespace */
