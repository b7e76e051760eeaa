/*
 * The bring-up tracker: 64 journeys keyed by MAC, an open-addressing index from assigned
 * address to journey, a ring of the 16 latest completed journeys and the latency histogram.
 * DHCP and DNS modules call from any thread, the statistics from the control thread; one spin
 * lock serialises them, as every call touches at most 64 entries and 128 index slots.
 */
#include <sched.h>

#include <atomic>
#include <cstring>

#include "nv/nv_bringup.h"
#include "nv/nv_rt.h"

const uint32_t NV_BRINGUP_LATENCY_BUCKETS[NV_LATENCY_BUCKETS] = {50,   100,  250,  500,  1000,  1500,
                                                                 2000, 3000, 5000, 8000, 10000, 15000};

namespace {

constexpr uint32_t kEntries = 64;
constexpr uint32_t kIndexSlots = 128;
constexpr uint64_t kStallMs = 10000;
constexpr uint32_t kSpinsBeforeYield = 128;

constexpr uint8_t kDiscover = 0x01;
constexpr uint8_t kOffer = 0x02;
constexpr uint8_t kRequest = 0x04;
constexpr uint8_t kAck = 0x08;
constexpr uint8_t kGatewayArp = 0x10;
constexpr uint8_t kDnsQuery = 0x20;
constexpr uint8_t kDnsResponse = 0x40;

struct journey {
    uint8_t in_use;
    uint8_t mac[6];
    uint32_t ip;
    uint8_t stages;
    uint8_t dns_failed;
    uint64_t discover_at, offer_at, request_at, ack_at, gateway_arp_at, dns_query_at, dns_response_at;
    uint64_t dns_failure_value;
    uint64_t last_activity_at;
};

struct index_slot {
    uint8_t in_use;
    uint32_t ip;
    uint8_t entry;
};

struct tracker {
    journey entries[kEntries];
    index_slot index[kIndexSlots];
    nv_bringup_completed recent[NV_BRINGUP_RECENT];
    uint32_t recent_head;
    uint32_t recent_count;
    uint32_t inflight;
    uint32_t high_water;
    uint64_t completed_total;
    uint64_t overwrites_total;
    uint64_t stalls[NV_BRINGUP_STALL_STAGES];
    nv_latency_histogram histogram;
};

tracker g_tracker;
std::atomic<uint32_t> g_lock{0};

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

class locked {
public:
    locked() {
        for (;;) {
            for (uint32_t spins = 0; spins < kSpinsBeforeYield; spins++) {
                uint32_t expected = 0;
                if (g_lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
                cpu_relax();
            }
            sched_yield();
        }
    }
    ~locked() { g_lock.store(0, std::memory_order_release); }
    locked(const locked &) = delete;
    locked &operator=(const locked &) = delete;
};

uint64_t ticks_to_ms(uint64_t ticks) {
    const uint64_t hz = nv_rt_tsc_hz();
    if (hz == 0) return 0;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ticks) * 1000u / hz);
}

/* Milliseconds from an earlier time to a later one; 0 when either is missing or they do not increase. */
uint64_t phase_ms(uint64_t from, uint64_t to) { return from != 0 && to > from ? ticks_to_ms(to - from) : 0; }

uint32_t home_slot(uint32_t ip) { return static_cast<uint32_t>((uint64_t{ip} * 49u) % kIndexSlots); }

int find_slot(uint32_t ip) {
    if (ip == 0) return -1;
    for (uint32_t probe = 0, slot = home_slot(ip); probe < kIndexSlots; probe++, slot = (slot + 1) % kIndexSlots) {
        const index_slot &s = g_tracker.index[slot];
        if (!s.in_use) return -1;
        if (s.ip == ip) return static_cast<int>(slot);
    }
    return -1;
}

journey *indexed(uint32_t ip) {
    const int slot = find_slot(ip);
    return slot < 0 ? nullptr : &g_tracker.entries[g_tracker.index[slot].entry];
}

/* Linear probing: a removed slot's followers move back so no probe path is cut short. */
void unindex(uint32_t ip) {
    const int found = find_slot(ip);
    if (found < 0) return;
    auto hole = static_cast<uint32_t>(found);
    g_tracker.index[hole] = index_slot{};
    for (uint32_t next = (hole + 1) % kIndexSlots; g_tracker.index[next].in_use; next = (next + 1) % kIndexSlots) {
        const uint32_t home = home_slot(g_tracker.index[next].ip);
        const bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (stays) continue;
        g_tracker.index[hole] = g_tracker.index[next];
        g_tracker.index[next] = index_slot{};
        hole = next;
    }
}

void index_address(uint32_t ip, uint32_t entry) {
    if (ip == 0) return;
    for (uint32_t probe = 0, slot = home_slot(ip); probe < kIndexSlots; probe++, slot = (slot + 1) % kIndexSlots) {
        index_slot &s = g_tracker.index[slot];
        if (!s.in_use || s.ip == ip) {
            s = index_slot{1, ip, static_cast<uint8_t>(entry)};
            return;
        }
    }
}

journey *by_mac(const uint8_t mac[6]) {
    for (journey &j : g_tracker.entries)
        if (j.in_use && std::memcmp(j.mac, mac, sizeof j.mac) == 0) return &j;
    return nullptr;
}

void drop(journey *j) {
    unindex(j->ip);
    *j = journey{};
    if (g_tracker.inflight > 0) g_tracker.inflight--;
}

uint32_t stall_stage(const journey &j) {
    if (!(j.stages & kAck)) return NV_BRINGUP_STALL_DHCP;
    if (!(j.stages & kGatewayArp)) return NV_BRINGUP_STALL_ARP;
    if (!(j.stages & kDnsQuery)) return NV_BRINGUP_STALL_DNS_QUERY;
    if (j.dns_failed) return NV_BRINGUP_STALL_DNS_FAILURE;
    return NV_BRINGUP_STALL_DNS_UPSTREAM;
}

void expire_locked(uint64_t now) {
    if (nv_rt_tsc_hz() == 0) return;
    for (journey &j : g_tracker.entries) {
        if (!j.in_use || j.last_activity_at == 0 || j.last_activity_at >= now) continue;
        if (ticks_to_ms(now - j.last_activity_at) <= kStallMs) continue;
        g_tracker.stalls[stall_stage(j)]++;
        drop(&j);
    }
}

journey *take_entry() {
    for (journey &j : g_tracker.entries)
        if (!j.in_use) return &j;
    journey *oldest = &g_tracker.entries[0];
    for (journey &j : g_tracker.entries)
        if (j.last_activity_at < oldest->last_activity_at) oldest = &j;
    g_tracker.overwrites_total++;
    drop(oldest);
    return oldest;
}

uint32_t bucket_of(uint64_t total_ms) {
    for (uint32_t i = 0; i + 1 < NV_LATENCY_BUCKETS; i++)
        if (total_ms <= NV_BRINGUP_LATENCY_BUCKETS[i]) return i;
    return NV_LATENCY_BUCKETS - 1;
}

void complete(journey *j, uint64_t now, uint64_t upstream_rtt) {
    nv_bringup_completed done{};
    std::memcpy(done.client_mac, j->mac, sizeof done.client_mac);
    done.assigned_ip = j->ip;
    done.total_ms = j->discover_at < now ? ticks_to_ms(now - j->discover_at) : 0;
    done.discover_to_offer_ms = phase_ms(j->discover_at, j->offer_at);
    done.request_to_ack_ms = phase_ms(j->request_at, j->ack_at);
    done.ack_to_arp_ms = phase_ms(j->ack_at, j->gateway_arp_at);
    done.arp_to_dns_query_ms = phase_ms(j->gateway_arp_at, j->dns_query_at);
    done.dns_upstream_rtt_ms = upstream_rtt;
    done.completed_at_ms = ticks_to_ms(now);
    g_tracker.recent[g_tracker.recent_head] = done;
    g_tracker.recent_head = (g_tracker.recent_head + 1) % NV_BRINGUP_RECENT;
    if (g_tracker.recent_count < NV_BRINGUP_RECENT) g_tracker.recent_count++;

    nv_latency_histogram &h = g_tracker.histogram;
    h.count++;
    h.sum_ms += done.total_ms;
    if (done.total_ms > h.max_ms) h.max_ms = done.total_ms;
    h.buckets[bucket_of(done.total_ms)]++;
    g_tracker.completed_total++;
    drop(j);
}

void touch(journey *j, uint8_t stage, uint64_t *first_at, uint64_t now) {
    if (*first_at == 0) *first_at = now;
    j->stages |= stage;
    j->last_activity_at = now;
}

} /* namespace */

void nv_bringup_tracker_record_discover(const uint8_t client_mac[6], uint64_t now) {
    if (client_mac == nullptr) return;
    locked guard;
    journey *j = by_mac(client_mac);
    if (j != nullptr) {
        unindex(j->ip);
        *j = journey{};
    } else {
        expire_locked(now);
        j = take_entry();
        g_tracker.inflight++;
        if (g_tracker.inflight > g_tracker.high_water) g_tracker.high_water = g_tracker.inflight;
    }
    j->in_use = 1;
    std::memcpy(j->mac, client_mac, sizeof j->mac);
    j->discover_at = now;
    j->stages = kDiscover;
    j->last_activity_at = now;
}

void nv_bringup_tracker_record_offer(const uint8_t client_mac[6], uint64_t now) {
    if (client_mac == nullptr) return;
    locked guard;
    if (journey *j = by_mac(client_mac); j != nullptr) touch(j, kOffer, &j->offer_at, now);
}

void nv_bringup_tracker_record_request(const uint8_t client_mac[6], uint64_t now) {
    if (client_mac == nullptr) return;
    locked guard;
    if (journey *j = by_mac(client_mac); j != nullptr) touch(j, kRequest, &j->request_at, now);
}

void nv_bringup_tracker_record_ack(const uint8_t client_mac[6], uint32_t assigned_ip, uint64_t now) {
    if (client_mac == nullptr) return;
    locked guard;
    journey *j = by_mac(client_mac);
    if (j == nullptr) return;
    if (j->ip != 0 && j->ip != assigned_ip) unindex(j->ip);
    j->ip = assigned_ip;
    touch(j, kAck, &j->ack_at, now);
    index_address(assigned_ip, static_cast<uint32_t>(j - g_tracker.entries));
}

void nv_bringup_tracker_record_gateway_arp(uint32_t client_ip, uint64_t now) {
    locked guard;
    if (journey *j = indexed(client_ip); j != nullptr) touch(j, kGatewayArp, &j->gateway_arp_at, now);
}

int nv_bringup_tracker_has_dns_candidate(uint32_t client_ip) {
    locked guard;
    return indexed(client_ip) != nullptr ? 1 : 0;
}

int nv_bringup_tracker_record_dns_query(uint32_t client_ip, uint64_t now) {
    locked guard;
    journey *j = indexed(client_ip);
    if (j == nullptr || (j->stages & kDnsQuery)) return 0;
    touch(j, kDnsQuery, &j->dns_query_at, now);
    return 1;
}

void nv_bringup_tracker_record_dns_response(uint32_t client_ip, int failed, uint64_t now, uint64_t value) {
    locked guard;
    journey *j = indexed(client_ip);
    if (j == nullptr) return;
    touch(j, kDnsResponse, &j->dns_response_at, now);
    if (failed) {
        j->dns_failed = 1;
        j->dns_failure_value = value;
        return;
    }
    complete(j, now, value);
}

void nv_bringup_tracker_expire(uint64_t now) {
    locked guard;
    expire_locked(now);
}

void nv_bringup_tracker_get_stats(nv_bringup_tracker_stats *out) {
    if (out == nullptr) return;
    locked guard;
    *out = nv_bringup_tracker_stats{};
    out->inflight = g_tracker.inflight;
    out->completed_total = g_tracker.completed_total;
    for (uint32_t i = 0; i < NV_BRINGUP_STALL_STAGES; i++) out->stalls[i] = g_tracker.stalls[i];
    out->overwrites_total = g_tracker.overwrites_total;
    out->high_water = g_tracker.high_water;
    out->histogram = g_tracker.histogram;
    for (uint32_t i = 0; i < g_tracker.recent_count; i++)
        out->latest[i] = g_tracker.recent[(g_tracker.recent_head + NV_BRINGUP_RECENT - 1 - i) % NV_BRINGUP_RECENT];
    out->latest_count = g_tracker.recent_count;
}

void nv_bringup_tracker_reset(void) {
    locked guard;
    g_tracker = tracker{};
}

const char *nv_bringup_stall_stage_name(uint32_t index) {
    static const char *const names[NV_BRINGUP_STALL_STAGES] = {"dhcp", "arp", "dns_query", "dns_upstream",
                                                               "dns_failure"};
    return index < NV_BRINGUP_STALL_STAGES ? names[index] : "unknown";
}
