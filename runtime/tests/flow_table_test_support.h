#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "flow/flow_table_internal.h"
#include "nv/nv_flow.h"

namespace flowtest {

constexpr uint64_t kMs = 1000000ull;
constexpr uint64_t kSec = 1000000000ull;

struct TableDeleter {
    void operator()(nv_flow_table *t) const { nv_flow_table_cleanup(t); }
};
using TablePtr = std::unique_ptr<nv_flow_table, TableDeleter>;

/* Work of a stress test: `base` by default, which keeps CI short; NV_STRESS_SCALE=<n> runs n
 * times as much for a longer local run. */
inline int stress_count(int base) {
    const char *scale = std::getenv("NV_STRESS_SCALE");
    const long n = scale != nullptr ? std::strtol(scale, nullptr, 10) : 1;
    return n > 1 ? static_cast<int>(base * n) : base;
}

inline TablePtr make_table(uint32_t entries, uint32_t buckets, uint16_t ring = 256) {
    return TablePtr(nv_flow_table_init(entries, buckets, ring));
}

inline nv_ip_addr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    nv_ip_addr ip{};
    ip.addr[0] = a;
    ip.addr[1] = b;
    ip.addr[2] = c;
    ip.addr[3] = d;
    ip.version = 4;
    return ip;
}

/* A TCP flow 10.0.0.1:port -> 10.0.0.2:80, looked up (and pinned) at time_ns. */
inline nv_flow_lookup_result open_tcp(nv_flow_table *t, uint16_t port, uint64_t time_ns, uint8_t proto = 6) {
    nv_ip_addr a = v4(10, 0, 0, 1), b = v4(10, 0, 0, 2);
    return nv_flow_lookup_ipaddr(t, &a, &b, port, 80, proto, 60, time_ns);
}

inline nv_flow_lookup_result open_reverse(nv_flow_table *t, uint16_t port, uint64_t time_ns) {
    nv_ip_addr a = v4(10, 0, 0, 1), b = v4(10, 0, 0, 2);
    return nv_flow_lookup_ipaddr(t, &b, &a, 80, port, 6, 60, time_ns);
}

inline uint8_t state_of(const nv_flow_table *t, const nv_flow *f) { return t->state[nvflow::index_of(t, f)].load(); }
inline uint32_t pins_of(const nv_flow_table *t, const nv_flow *f) { return t->pins[nvflow::index_of(t, f)].load(); }

/* Counts a packet client to server at time_ns, as the packet path does under the entry lock. */
inline void count_packet(nv_flow_table *t, nv_flow *f, uint64_t time_ns, uint8_t tcp_flags = NV_FLOW_TCP_ACK) {
    nv_flow_entry_lock(t, f);
    nv_flow_update_packet(f, 0, 100, tcp_flags, 0, time_ns);
    nv_flow_apply_expire_tier(t, f);
    nv_flow_entry_unlock(t, f);
}

} /* namespace flowtest */
