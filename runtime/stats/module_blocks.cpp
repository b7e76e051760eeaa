/* Decoding the modules' statistics blocks: little-endian words at fixed offsets. */
#include "module_blocks.h"

#include <cstring>

#include "nv/nv_plugin_runtime.h"

namespace {

constexpr size_t kDhcpBlockBytes = 720;
constexpr size_t kDnsBlockBytes = 248;
constexpr size_t kHistogramBytes = 15 * 8;

struct block_reader {
    const uint8_t *bytes;

    uint32_t u32(size_t at) const {
        uint32_t v;
        std::memcpy(&v, bytes + at, sizeof v);
        return v;
    }
    uint64_t u64(size_t at) const {
        uint64_t v;
        std::memcpy(&v, bytes + at, sizeof v);
        return v;
    }
    nv_latency_histogram histogram(size_t at) const {
        nv_latency_histogram h{};
        h.count = u64(at);
        h.sum_ms = u64(at + 8);
        h.max_ms = u64(at + 16);
        for (int i = 0; i < NV_LATENCY_BUCKETS; i++) h.buckets[i] = u64(at + 24 + 8 * size_t(i));
        return h;
    }
};

static_assert(240 + 4 * kHistogramBytes == kDhcpBlockBytes, "DHCP block size");
static_assert(128 + kHistogramBytes == kDnsBlockBytes, "DNS block size");

} /* namespace */

bool read_dhcp_block(dhcp_block &out) {
    alignas(8) uint8_t bytes[kDhcpBlockBytes] = {};
    if (nv_plugin_runtime_get_stats_snapshot("dhcp-server", bytes, sizeof bytes) != 0) return false;
    const block_reader r{bytes};
    out.leases_active = r.u32(0);
    out.leases_bound = r.u32(4);
    out.leases_offered = r.u32(8);
    out.leases_max = r.u32(12);
    uint64_t *const totals[] = {&out.discovers,        &out.offers,      &out.requests,
                                &out.acks,             &out.naks,        &out.releases,
                                &out.unicast_requests, &out.lease_expirations, &out.lease_saves,
                                &out.lease_save_errors};
    for (size_t i = 0; i < 10; i++) *totals[i] = r.u64(16 + 8 * i);
    out.lease_load_entries = r.u32(96);
    out.pool_exhausted = r.u64(104);
    out.ignored_other_server = r.u64(112);
    out.invalid_requests = r.u64(120);
    for (size_t i = 0; i < 3; i++) out.dedup_suppressed[i] = r.u64(128 + 8 * i);
    for (size_t i = 0; i < 3; i++) out.tx_failures[i] = r.u64(152 + 8 * i);
    out.arp_requests = r.u64(176);
    out.arp_replies = r.u64(184);
    out.arp_tx_failures = r.u64(192);
    out.arp_dedup_suppressed = r.u64(200);
    out.ack_waiting_for_arp = r.u64(208);
    out.ack_to_gateway_arp_expired = r.u64(216);
    out.correlation_overwrites = r.u64(224);
    out.correlation_table_high_water = r.u64(232);
    for (size_t i = 0; i < 4; i++) out.latency[i] = r.histogram(240 + kHistogramBytes * i);
    return true;
}

bool read_dns_block(dns_block &out) {
    alignas(8) uint8_t bytes[kDnsBlockBytes] = {};
    if (nv_plugin_runtime_get_stats_snapshot("dns-server", bytes, sizeof bytes) != 0) return false;
    const block_reader r{bytes};
    uint64_t *const words[] = {&out.intercepted,     &out.passthrough,
                               &out.responses_rewritten, &out.responses_unmatched,
                               &out.pending_queries, &out.pending_queries_high_water,
                               &out.timeouts,        &out.correlation_overwrites,
                               &out.tx_failures[0],  &out.tx_failures[1]};
    for (size_t i = 0; i < 10; i++) *words[i] = r.u64(8 * i);
    for (size_t i = 0; i < 6; i++) out.responses_by_rcode[i] = r.u64(80 + 8 * i);
    out.upstream_rtt = r.histogram(128);
    return true;
}
