/* Parse cost per captured frame, for each link type the capture input hands over: a TCP
 * segment with 100 payload bytes over IPv4 (and over IPv6 behind a hop-by-hop header). */

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "nv/nv_packet.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes tcp_segment() {
    Bytes b = {0xc3, 0x50, 0x01, 0xbb, 0, 0, 0, 1, 0, 0, 0, 2, 0x50, 0x18, 0x10, 0, 0, 0, 0, 0};
    b.resize(20 + 100, 0x41);
    return b;
}

Bytes ipv4_tcp() {
    Bytes l4 = tcp_segment();
    uint16_t total = static_cast<uint16_t>(20 + l4.size());
    Bytes b = {0x45,
               0,
               static_cast<uint8_t>(total >> 8),
               static_cast<uint8_t>(total),
               0,
               0,
               0x40,
               0,
               64,
               6,
               0,
               0,
               10,
               0,
               0,
               1,
               93,
               184,
               216,
               34};
    b.insert(b.end(), l4.begin(), l4.end());
    return b;
}

Bytes ipv6_hop_by_hop_tcp() {
    Bytes l4 = tcp_segment();
    uint16_t payload = static_cast<uint16_t>(8 + l4.size());
    Bytes b = {0x60, 0, 0, 0, static_cast<uint8_t>(payload >> 8), static_cast<uint8_t>(payload), 0, 64};
    b.resize(40, 0);
    b[8] = 0x20;
    b[24] = 0xfd;
    Bytes hop = {6, 0, 1, 4, 0, 0, 0, 0};
    b.insert(b.end(), hop.begin(), hop.end());
    b.insert(b.end(), l4.begin(), l4.end());
    return b;
}

Bytes with_header(Bytes header, const Bytes &ip) {
    header.insert(header.end(), ip.begin(), ip.end());
    return header;
}

Bytes ethernet(const Bytes &ip, uint16_t ethertype, bool vlan) {
    Bytes h = {2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2};
    if (vlan) h.insert(h.end(), {0x81, 0x00, 0, 100});
    h.push_back(static_cast<uint8_t>(ethertype >> 8));
    h.push_back(static_cast<uint8_t>(ethertype));
    return with_header(h, ip);
}

void run(benchmark::State &state, const Bytes &frame, int link_type) {
    nv_parsed_packet packet;
    for (auto _ : state) {
        int r = nv_parse_packet_linktype(frame.data(), static_cast<uint32_t>(frame.size()), link_type, &packet);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(packet.payload_len);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ParseNullLoopback(benchmark::State &state) {
    Bytes family = {2, 0, 0, 0};
    run(state, with_header(family, ipv4_tcp()), 0);
}
void BM_ParseEthernet(benchmark::State &state) { run(state, ethernet(ipv4_tcp(), 0x0800, false), 1); }
void BM_ParseEthernetVlan(benchmark::State &state) { run(state, ethernet(ipv4_tcp(), 0x0800, true), 1); }
void BM_ParseEthernetIpv6HopByHop(benchmark::State &state) {
    run(state, ethernet(ipv6_hop_by_hop_tcp(), 0x86dd, false), 1);
}
void BM_ParseRawIp(benchmark::State &state) { run(state, ipv4_tcp(), 12); }
void BM_ParseLinuxCooked(benchmark::State &state) {
    Bytes h(16, 0);
    h[14] = 0x08;
    run(state, with_header(h, ipv4_tcp()), 113);
}
void BM_ParseLinuxCookedV2(benchmark::State &state) {
    Bytes h(20, 0);
    h[0] = 0x08;
    run(state, with_header(h, ipv4_tcp()), 276);
}
void BM_ParseEthernetOnly(benchmark::State &state) {
    const Bytes frame = ethernet(ipv4_tcp(), 0x0800, false);
    nv_parsed_packet packet;
    for (auto _ : state) {
        int r = nv_parse_packet(frame.data(), static_cast<uint32_t>(frame.size()), &packet);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ParseNullLoopback);
BENCHMARK(BM_ParseEthernet);
BENCHMARK(BM_ParseEthernetVlan);
BENCHMARK(BM_ParseEthernetIpv6HopByHop);
BENCHMARK(BM_ParseRawIp);
BENCHMARK(BM_ParseLinuxCooked);
BENCHMARK(BM_ParseLinuxCookedV2);
BENCHMARK(BM_ParseEthernetOnly);

} /* namespace */
