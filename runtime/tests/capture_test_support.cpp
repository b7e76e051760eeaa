#include "capture_test_support.h"

namespace nv_test {

void put16(bytes &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

void put32(bytes &b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v >> 16));
    put16(b, static_cast<uint16_t>(v));
}

bytes operator+(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes tcp(uint16_t sport, uint16_t dport, uint8_t flags, size_t payload, uint32_t seq) {
    bytes b;
    put16(b, sport);
    put16(b, dport);
    put32(b, seq);
    put32(b, 0);
    b.push_back(0x50);
    b.push_back(flags);
    put16(b, 65535);
    put32(b, 0);
    b.insert(b.end(), payload, 'd');
    return b;
}

bytes udp(uint16_t sport, uint16_t dport, size_t payload) {
    bytes b;
    put16(b, sport);
    put16(b, dport);
    put16(b, static_cast<uint16_t>(8 + payload));
    put16(b, 0);
    b.insert(b.end(), payload, 'u');
    return b;
}

bytes icmp_echo(size_t payload) {
    bytes b = {8, 0, 0, 0, 0, 1, 0, 1};
    b.insert(b.end(), payload, 'i');
    return b;
}

bytes ipv4(uint32_t src, uint32_t dst, uint8_t proto, const bytes &l4, uint16_t frag, uint16_t id) {
    bytes b;
    b.push_back(0x45);
    b.push_back(0);
    put16(b, static_cast<uint16_t>(20 + l4.size()));
    put16(b, id);
    put16(b, frag);
    b.push_back(64);
    b.push_back(proto);
    put16(b, 0);
    put32(b, src);
    put32(b, dst);
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(b[i] << 8 | b[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    b[10] = static_cast<uint8_t>(~sum >> 8);
    b[11] = static_cast<uint8_t>(~sum);
    return b + l4;
}

bytes ipv6(uint8_t last_byte_src, uint8_t last_byte_dst, uint8_t proto, const bytes &l4,
           const std::vector<uint8_t> &extensions) {
    bytes chain;
    for (size_t i = 0; i < extensions.size(); i++) {
        uint8_t next = i + 1 < extensions.size() ? extensions[i + 1] : proto;
        bytes ext = {next, 0, 0, 0, 0, 0, 0, 0};
        chain = chain + ext;
    }
    bytes b;
    put32(b, 0x60000000);
    put16(b, static_cast<uint16_t>(chain.size() + l4.size()));
    b.push_back(extensions.empty() ? proto : extensions[0]);
    b.push_back(64);
    bytes src(16, 0), dst(16, 0);
    src[0] = dst[0] = 0xfd;
    src[15] = last_byte_src;
    dst[15] = last_byte_dst;
    return b + src + dst + chain + l4;
}

bytes ethernet(const bytes &ip, uint16_t ethertype, uint16_t vlan) {
    bytes b = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1};
    if (vlan != 0) {
        put16(b, 0x8100);
        put16(b, vlan);
    }
    put16(b, ethertype);
    return b + ip;
}

bytes tcp4(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint8_t flags, size_t payload) {
    return ethernet(ipv4(src, dst, 6, tcp(sport, dport, flags, payload)), 0x0800);
}

bytes udp4(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, size_t payload) {
    return ethernet(ipv4(src, dst, 17, udp(sport, dport, payload)), 0x0800);
}

bytes link_frame(int link_type, const bytes &ip) {
    const bool v6 = (ip[0] >> 4) == 6;
    bytes b;
    switch (link_type) {
    case 0: b = {static_cast<uint8_t>(v6 ? 30 : 2), 0, 0, 0}; return b + ip; /* host order; 30 is the BSD IPv6 family */
    case 101: return ip;
    case 113:
        b = {0, 0, 0, 1, 0, 6, 2, 0, 0, 0, 0, 1, 0, 0};
        put16(b, v6 ? 0x86DD : 0x0800);
        return b + ip;
    case 276:
        put16(b, v6 ? 0x86DD : 0x0800);
        b.insert(b.end(), {0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 6, 2, 0, 0, 0, 0, 1, 0, 0});
        b.resize(20);
        return b + ip;
    default: return ethernet(ip, v6 ? 0x86DD : 0x0800);
    }
}

std::string run_command(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string text2pcap(const PrivateDir &dir, const std::string &name, int link_type, const std::vector<bytes> &frames,
                      bool pcapng) {
    std::ostringstream dump;
    for (const bytes &frame : frames) {
        dump << "0000";
        char hex[4];
        for (uint8_t c : frame) {
            snprintf(hex, sizeof(hex), " %02x", c);
            dump << hex;
        }
        dump << "\n";
    }
    write_file(dir / (name + ".txt"), dump.str());
    const std::string out = dir / name;
    run_command("text2pcap -q " + std::string(pcapng ? "-n " : "") + "-l " + std::to_string(link_type) + " '" +
                (dir / (name + ".txt")) + "' '" + out + "' 2>&1");
    return out;
}

std::string write_pcap(const std::string &path, int link_type, const std::vector<raw_record> &records,
                       uint32_t snaplen) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto le32 = [&](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    auto le16 = [&](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    le32(0xa1b2c3d4);
    le16(2);
    le16(4);
    le32(0);
    le32(0);
    le32(snaplen);
    le32(static_cast<uint32_t>(link_type));
    for (const raw_record &r : records) {
        le32(r.seconds);
        le32(r.micros);
        le32(static_cast<uint32_t>(r.frame.size()));
        le32(r.wire_len != 0 ? r.wire_len : static_cast<uint32_t>(r.frame.size()));
        out.write(reinterpret_cast<const char *>(r.frame.data()), static_cast<std::streamsize>(r.frame.size()));
    }
    return path;
}

uint32_t v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 | d;
}

std::string conversation_key(const std::string &a, const std::string &b) {
    return a < b ? a + " <-> " + b : b + " <-> " + a;
}

std::map<std::string, flow_count> tshark_conversations(const std::string &file) {
    const std::string out = run_command(
        "tshark -n -o ip.defragment:FALSE -o ipv6.defragment:FALSE -T fields -E separator=/t -E occurrence=f "
        "-e frame.len -e tcp.stream -e udp.stream -e ip.src -e ipv6.src -e ip.dst -e ipv6.dst -e tcp.srcport "
        "-e tcp.dstport -e udp.srcport -e udp.dstport -r '" +
        file + "' 2>/dev/null");
    std::map<std::string, flow_count> sums;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) f.push_back(cell);
        f.resize(11);
        const bool is_tcp = !f[1].empty(), is_udp = !f[2].empty();
        if (!is_tcp && !is_udp) continue;
        const std::string src = (f[3].empty() ? f[4] : f[3]) + ":" + (is_tcp ? f[7] : f[9]);
        const std::string dst = (f[5].empty() ? f[6] : f[5]) + ":" + (is_tcp ? f[8] : f[10]);
        flow_count &c = sums[conversation_key(src, dst)];
        c.packets += 1;
        c.bytes += std::stoull(f[0]);
        c.proto = is_tcp ? 6 : 17;
    }
    std::map<std::string, flow_count> convs;
    for (const auto &[key, count] : sums) {
        const size_t mid = key.find(" <-> ");
        convs[key] = count;
        convs[key.substr(mid + 5) + " <-> " + key.substr(0, mid)] = count;
    }
    return convs;
}

std::string endpoint_text(const nv_ip_addr &a, uint16_t port) {
    char text[INET6_ADDRSTRLEN] = {0};
    inet_ntop(a.version == 4 ? AF_INET : AF_INET6, a.addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(port);
}

std::map<std::string, flow_count> table_flows(nv_flow_table *table) {
    std::map<std::string, flow_count> flows;
    nv_flow_table_visit_live(
        table,
        [](nv_flow *f, void *ctx) {
            auto &m = *static_cast<std::map<std::string, flow_count> *>(ctx);
            const std::string a = endpoint_text(f->src_ip, f->src_port), b = endpoint_text(f->dst_ip, f->dst_port);
            flow_count c{static_cast<uint64_t>(f->pkts_in) + f->pkts_out, f->bytes_in + f->bytes_out, f->proto};
            m[std::to_string(f->proto) + " " + a + " <-> " + b] = c;
            m[std::to_string(f->proto) + " " + b + " <-> " + a] = c;
        },
        &flows);
    return flows;
}

void reset_capture_state() {
    g_pcap_cancelled.store(false);
    g_pcap_stream_cancelled.store(false);
    if (g_pcap_cancel_pipe[0] >= 0) {
        char sink[64];
        while (read(g_pcap_cancel_pipe[0], sink, sizeof(sink)) > 0) {
        }
    }
    nv_pcap_set_loop_callback(nullptr, nullptr);
    nv_pcap_set_watchdog_deadline(nullptr);
    nv_pcap_set_watchdog_interval_ms(0);
    g_pcap_conf.loop = 0;
    g_pcap_conf.loop_count = 0;
    g_pcap_conf.inter_file_delay_sec = 0;
    g_pcap_conf.promisc = 0;
}

void prepare_capture_pipeline() {
    reset_plugin_runtime();
    reset_capture_state();
    g_config.max_flows = 256;
    g_config.hash_buckets = 0;
    g_config.buffer_ring_bytes = 256;
    g_config.idle_timeout_sec = 0;
    g_config.closed_timeout_sec = 0;
    g_config.long_lived_timeout_sec = 0;
    g_config.idle_resume_enabled = false;
    /* A running configuration without plug-in bundles. */
    nv_running_config_cleanup();
    g_running_config.valid = 1;
    ASSERT_EQ(nv_plugin_runtime_discover_from_json(), 0);
}

int start_capture(const cJSON *config_json) {
    if (nv_pcap_init(config_json) != 0) return -1;
    if (nv_plugin_runtime_activate_with_flow_table(nv_pcap_get_flow_table()) != 0) return -1;
    if (nv_plugin_runtime_thread_init(0) != 0) return -1;
    return nv_plugin_runtime_bringup_first_image(nullptr);
}

} /* namespace nv_test */
