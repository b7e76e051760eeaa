// Fixture frames go through text2pcap, are read back with libpcap and parsed with their
// link type's framing; tshark's reading of the same file must agree with every field it covers.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "filter/core/packet_parser.h"
#include "frames.h"
#include "support/temp_dir.h"

using namespace nv::filter;
using namespace nv::filter::test;

namespace {

struct Frame {
    const char* name;
    Bytes bytes;
    // tshark fields that must be present and agree with the parse.
    std::vector<std::string> fields;
};

const std::vector<std::string> kFields = {
    "ip.src",      "ip.dst",      "ip.proto",  "ip.len",          "ip.frag_offset", "ipv6.src",
    "ipv6.dst",    "ipv6.nxt",    "ipv6.plen", "tcp.srcport",     "tcp.dstport",    "tcp.flags",
    "tcp.len",     "udp.srcport", "udp.dstport", "udp.length",    "icmp.type",      "icmpv6.type",
    "quic.version", "quic.long.packet_type", "ipv6.hopopts.nxt", "ipv6.dstopts.nxt", "ipv6.fraghdr.nxt"};

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

struct TempDir {
    nvtest::temp_dir dir;
    std::filesystem::path path{dir.path()};
};

// Writes the frames as a hex dump, one packet per offset run, and converts it.
std::string writePcap(const std::filesystem::path& dir, const std::vector<Frame>& frames, int linkType) {
    const auto text = dir / ("frames-" + std::to_string(linkType) + ".txt");
    const auto pcap = dir / ("frames-" + std::to_string(linkType) + ".pcap");
    std::ofstream out(text);
    char line[16];
    for (const Frame& f : frames) {
        for (size_t i = 0; i < f.bytes.size(); i++) {
            if (i % 16 == 0) {
                std::snprintf(line, sizeof line, "%s%06zx", i ? "\n" : "", i);
                out << line;
            }
            std::snprintf(line, sizeof line, " %02x", f.bytes[i]);
            out << line;
        }
        out << "\n";
    }
    out.close();
    run(std::string(NVF_TEXT2PCAP) + " -q -l " + std::to_string(linkType) + " " + text.string() + " " +
        pcap.string() + " 2>&1");
    return pcap.string();
}

std::vector<Bytes> readPcap(const std::string& path, int expectLinkType) {
    char err[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(path.c_str(), err);
    EXPECT_NE(p, nullptr) << err;
    std::vector<Bytes> out;
    if (p == nullptr) return out;
    EXPECT_EQ(pcap_datalink(p), expectLinkType);
    pcap_pkthdr* header;
    const u_char* data;
    while (pcap_next_ex(p, &header, &data) == 1) out.emplace_back(data, data + header->caplen);
    pcap_close(p);
    return out;
}

std::vector<std::map<std::string, std::string>> tshark(const std::string& path) {
    std::string cmd = std::string(NVF_TSHARK) +
                      " -n -o ip.defragment:FALSE -o ipv6.defragment:FALSE -d udp.port==443,quic -r " + path +
                      " -T fields -E separator=/t -E occurrence=l";
    for (const auto& f : kFields) cmd += " -e " + f;
    cmd += " 2>/dev/null";
    std::vector<std::map<std::string, std::string>> rows;
    std::istringstream lines(run(cmd));
    std::string line;
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> row;
        std::istringstream cells(line);
        std::string cell;
        for (const auto& f : kFields) {
            std::getline(cells, cell, '\t');
            row[f] = cell;
            cell.clear();
        }
        rows.push_back(row);
    }
    return rows;
}

uint64_t number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }

// Our reading of one tshark field.
std::string ours(const std::string& field, const ParsedPacket& p) {
    const PackedFlowKey& k = p.key;
    if (field == "ip.src" || field == "ipv6.src") return PackedAddress(k.aHi, k.aLo).string(k.version);
    if (field == "ip.dst" || field == "ipv6.dst") return PackedAddress(k.bHi, k.bLo).string(k.version);
    if (field == "ip.proto" || field == "ipv6.nxt") return std::to_string(k.proto);
    if (field == "ip.len") return std::to_string(p.ipLength);
    if (field == "ipv6.plen") return std::to_string(p.ipLength - 40);
    if (field == "ip.frag_offset") return p.laterFragment ? "later" : "0";
    if (field == "tcp.srcport" || field == "udp.srcport") return std::to_string(k.aPort);
    if (field == "tcp.dstport" || field == "udp.dstport") return std::to_string(k.bPort);
    if (field == "tcp.flags") return std::to_string(p.tcpFlags);
    if (field == "tcp.len") return std::to_string(p.payloadLength);
    if (field == "udp.length") return std::to_string(p.payloadLength + 8);
    if (field == "icmp.type" || field == "icmpv6.type") return std::to_string(k.icmpType);
    if (field == "quic.version") return std::to_string(p.udpVersion);
    if (field == "quic.long.packet_type") return std::to_string((p.udpFirstByte >> 4) & 3);
    return "?";
}

// tshark's text in the same form as ours.
std::string theirs(const std::string& field, const std::string& value) {
    if (field == "ipv6.nxt") return std::to_string(number(value));
    if (field.find("src") != std::string::npos && field.find("port") == std::string::npos) return value;
    if (field.find("dst") != std::string::npos && field.find("port") == std::string::npos) return value;
    if (field == "ip.frag_offset") return number(value) == 0 ? "0" : "later";
    return std::to_string(number(value));
}

// libpcap reads link type 101 back as its own DLT_RAW number.
void check(const std::vector<Frame>& frames, int linkType, int dlt, Framing framing) {
    const TempDir dir;
    const std::string path = writePcap(dir.path, frames, linkType);
    const auto read = readPcap(path, dlt);
    const auto rows = tshark(path);
    ASSERT_EQ(read.size(), frames.size());
    ASSERT_EQ(rows.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        const Frame& f = frames[i];
        SCOPED_TRACE(f.name);
        EXPECT_EQ(read[i], f.bytes);
        auto parsed = PacketParser::parse(read[i].data(), read[i].size(), framing);
        if (f.fields.empty()) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->framing, framing);
        for (const std::string& field : f.fields) {
            std::string value = rows[i].at(field);
            // The chain's last next-header value: our frames chain one kind of extension header.
            if (field == "ipv6.nxt")
                for (const char* ext : {"ipv6.fraghdr.nxt", "ipv6.dstopts.nxt", "ipv6.hopopts.nxt"})
                    if (!rows[i].at(ext).empty()) {
                        value = rows[i].at(ext);
                        break;
                    }
            ASSERT_FALSE(value.empty()) << field << " missing from tshark";
            EXPECT_EQ(ours(field, *parsed), theirs(field, value)) << field;
        }
    }
}

const std::vector<std::string> v4tcp = {"ip.src", "ip.dst", "ip.proto", "ip.len", "ip.frag_offset",
                                        "tcp.srcport", "tcp.dstport", "tcp.flags", "tcp.len"};
const std::vector<std::string> v4udp = {"ip.src", "ip.dst", "ip.proto", "ip.len", "udp.srcport", "udp.dstport",
                                        "udp.length"};
const std::vector<std::string> v6tcp = {"ipv6.src", "ipv6.dst", "ipv6.nxt", "ipv6.plen",
                                        "tcp.srcport", "tcp.dstport", "tcp.flags", "tcp.len"};
const std::vector<std::string> v6udp = {"ipv6.src", "ipv6.dst", "ipv6.nxt", "ipv6.plen",
                                        "udp.srcport", "udp.dstport", "udp.length"};

std::vector<std::string> plus(std::vector<std::string> a, std::initializer_list<std::string> b) {
    a.insert(a.end(), b);
    return a;
}

Bytes chainOf(int headers, const Bytes& transport) {
    Bytes ext;
    for (int i = 0; i < headers; i++) {
        Bytes h = optionsHeader(i + 1 < headers ? 60 : 6);
        ext.insert(ext.end(), h.begin(), h.end());
    }
    return concat({ext, transport});
}

// The same IP packets under each framing.
std::vector<std::pair<const char*, std::pair<Bytes, std::vector<std::string>>>> ipPackets() {
    V6 v6u{.next = 17};
    V6 v6icmp{.next = 58};
    return {
        {"tcp syn", {ipv4(V4{}, tcp(51000, 443, 0x02)), v4tcp}},
        {"tcp 40-byte header with data", {ipv4(V4{}, tcp(51000, 443, 0x18, 60, 40)), v4tcp}},
        {"udp no payload", {ipv4(V4{.proto = 17}, udp(5353, 53, {})), v4udp}},
        {"udp 4 bytes", {ipv4(V4{.proto = 17}, udp(5353, 53, {1, 2, 3, 4})), v4udp}},
        {"udp 9 bytes", {ipv4(V4{.proto = 17}, udp(5353, 53, {1, 2, 3, 4, 5, 6, 7, 8, 9})), v4udp}},
        {"quic v1 initial", {ipv4(V4{.proto = 17}, udp(50000, 443, quicLong(0xC3, 1, 1200))),
                             plus(v4udp, {"quic.version", "quic.long.packet_type"})}},
        {"quic v2 initial", {ipv4(V4{.proto = 17}, udp(50000, 443, quicLong(0xD3, 0x6B3343CF, 1200))),
                             plus(v4udp, {"quic.version"})}},
        {"quic version negotiation", {ipv4(V4{.proto = 17}, udp(443, 50000, quicLong(0xC0, 0, 0))), v4udp}},
        {"quic short header", {ipv4(V4{.proto = 17}, udp(443, 50000, Bytes{0x41, 1, 2, 3, 4, 5, 6, 7, 8, 9})), v4udp}},
        {"icmp echo", {ipv4(V4{.proto = 1}, icmp(8)), {"ip.src", "ip.dst", "ip.proto", "icmp.type"}}},
        {"udp first fragment",
         {ipv4(V4{.proto = 17, .fragment = 0x2000}, udp(5000, 53, Bytes(64, 1))),
          {"ip.src", "ip.proto", "ip.frag_offset", "udp.srcport", "udp.dstport"}}},
        {"udp later fragment",
         {ipv4(V4{.proto = 17, .fragment = 0x0009}, Bytes(40, 1)), {"ip.src", "ip.proto", "ip.frag_offset"}}},
        {"v6 tcp", {ipv6(V6{}, tcp(40000, 443, 0x12)), v6tcp}},
        {"v6 hop-by-hop then tcp", {ipv6(V6{.next = 0}, concat({optionsHeader(6), tcp(40000, 443, 0x10, 5)})), v6tcp}},
        {"v6 32 destination options", {ipv6(V6{.next = 60}, chainOf(32, tcp(1, 2, 0x02))), v6tcp}},
        {"v6 udp", {ipv6(v6u, udp(40000, 53, {1, 2, 3, 4, 5, 6})), v6udp}},
        {"v6 neighbour solicitation",
         {ipv6(v6icmp, icmp(135, 0, 20)), {"ipv6.src", "ipv6.nxt", "icmpv6.type"}}},
        {"v6 echo request", {ipv6(v6icmp, icmp(128)), {"ipv6.src", "ipv6.nxt", "icmpv6.type"}}},
        {"v6 mldv2 report", {ipv6(V6{.next = 0}, concat({optionsHeader(58), icmp(143, 0, 4)})),
                             {"ipv6.src", "ipv6.nxt", "icmpv6.type"}}},
        {"v6 first fragment", {ipv6(V6{.next = 44}, concat({fragmentHeader(17, 0, true), udp(7, 8, Bytes(16, 0))})),
                               {"ipv6.src", "ipv6.nxt", "udp.srcport", "udp.dstport"}}},
        {"v6 later fragment", {ipv6(V6{.next = 44}, concat({fragmentHeader(6, 3, false), Bytes(24, 0)})),
                               {"ipv6.src", "ipv6.nxt"}}},
    };
}

}  // namespace

TEST(ParserOracle, EthernetFramesAgreeWithTshark) {
    std::vector<Frame> frames;
    for (auto& [name, packet] : ipPackets()) {
        const bool v6 = (packet.first[0] >> 4) == 6;
        frames.push_back({name, ethernet(v6 ? 0x86DD : 0x0800, packet.first), packet.second});
    }
    frames.push_back({"one vlan tag", vlan(0x0800, ipv4(V4{}, tcp(1234, 80, 0x02))), v4tcp});
    // Refused frames are only checked for being what they claim.
    frames.push_back({"802.1ad outer tag", vlan(0x0800, ipv4(V4{}, tcp(1234, 80, 0x02)), 0x88A8), {}});
    frames.push_back({"two tags", vlan(0x8100, concat({{0, 6, 0x08, 0x00}, ipv4(V4{}, tcp(1234, 80, 0x02))})), {}});
    check(frames, 1, DLT_EN10MB, Framing::ethernet);

    // tshark agrees about the refused ones.
    const TempDir dir;
    const std::string path = writePcap(dir.path, frames, 1);
    const auto rows = tshark(path);
    ASSERT_EQ(rows.size(), frames.size());
    EXPECT_EQ(rows[rows.size() - 2].at("ip.src"), "192.0.2.1");  // tshark reads through 802.1ad; we refuse it
    EXPECT_EQ(rows.back().at("tcp.dstport"), "80");              // and through two tags
}

TEST(ParserOracle, RawIPFramesAgreeWithTshark) {
    std::vector<Frame> frames;
    for (auto& [name, packet] : ipPackets()) frames.push_back({name, packet.first, packet.second});
    check(frames, 101, DLT_RAW, Framing::rawIP);
}

TEST(ParserOracle, LoopbackFramesAgreeWithTshark) {
    std::vector<Frame> frames;
    for (auto& [name, packet] : ipPackets()) {
        const bool v6 = (packet.first[0] >> 4) == 6;
        frames.push_back({name, afHeader(v6 ? 30 : 2, packet.first), packet.second});
    }
    check(frames, 0, DLT_NULL, Framing::afHeader);
}
