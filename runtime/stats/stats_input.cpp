/*
 * The capture input's side of the statistics: the per-worker counter table, the input provider,
 * the runtime context, and input health judged over a window of at least a minute with a short
 * log of its changes. The window keeps samples at least a second apart, so 64 of them reach
 * back further than the minute the loss is measured over.
 */
#include <atomic>
#include <mutex>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/log_line.h"
#include "nv/rte_ethdev.h"
#include "stats/stats_state.h"

nv_lcore_stats g_lcore_stats[NV_STATS_ROWS];

namespace {

#define NV_INPUT_WINDOW_SAMPLES 64
#define NV_INPUT_WINDOW_SPAN_MS 60000u

struct window_sample {
    uint64_t at_ms;
    uint64_t received_total;
    uint64_t dropped_total;
};

struct input_state {
    window_sample samples[NV_INPUT_WINDOW_SAMPLES];
    uint32_t newest;
    uint32_t count;
    nv_stats_input_log_entry log[NV_STATS_INPUT_LOG_ENTRIES];
    uint32_t log_next;
    uint32_t log_count;
    uint32_t state;
    uint32_t ppm;
};

std::mutex g_input_lock;
input_state g_input;
std::mutex g_context_lock;
stats_runtime_context g_context;
std::atomic<nv_input_provider_fn> g_input_provider{nullptr};
std::atomic<uint64_t> g_start_time_ms{0};

uint64_t wall_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void log_health_change(const nv_stats_snapshot *s, uint32_t state, uint32_t ppm) {
    nv_stats_input_log_entry &e = g_input.log[g_input.log_next];
    e = nv_stats_input_log_entry{};
    e.time_ms = wall_ms();
    e.state = state;
    e.source = s->input_source;
    e.loss_ppm = ppm;
    e.window_ms = s->input_window_ms;
    e.window_received = s->input_window_received;
    e.window_dropped = s->input_window_dropped;
    std::snprintf(e.message, sizeof e.message,
                  "Capture %s: %u.%02u%% of packets in the last minute were dropped (%s: %llu of %llu)%s",
                  nv_input_health_name(state), ppm / 10000u, (ppm % 10000u) / 100u,
                  nv_input_source_name(s->input_source), static_cast<unsigned long long>(s->input_window_dropped),
                  static_cast<unsigned long long>(s->input_window_received),
                  state == NV_INPUT_HEALTH_CLEAN ? "" : "; counts and app names may be incomplete");
    g_input.log_next = (g_input.log_next + 1) % NV_STATS_INPUT_LOG_ENTRIES;
    if (g_input.log_count < NV_STATS_INPUT_LOG_ENTRIES) g_input.log_count++;
    if (state == NV_INPUT_HEALTH_CLEAN) NV_LOG_INFO("engine", "%s", e.message);
    else NV_LOG_WARNING("engine", "%s", e.message);
}

} /* namespace */

stats_runtime_context stats_context() {
    std::lock_guard<std::mutex> hold(g_context_lock);
    return g_context;
}

uint64_t stats_start_ms() { return g_start_time_ms.load(); }

void stats_reset_start(uint64_t start_ms) { g_start_time_ms.store(start_ms); }

void stats_reset_input() {
    std::lock_guard<std::mutex> hold(g_input_lock);
    g_input = input_state{};
}

void nv_stats_set_input_provider(nv_input_provider_fn provider) {
    g_input_provider.store(provider);
    nv_input_counters counters{};
    if (provider != nullptr) provider(&counters);
    {
        std::lock_guard<std::mutex> hold(g_input_lock);
        g_input.count = 0;
        g_input.newest = 0;
    }
    g_stats_cache.input_source = provider != nullptr ? counters.source : NV_INPUT_SOURCE_NIC;
}

nv_input_provider_fn nv_stats_input_provider(void) { return g_input_provider.load(); }

void nv_stats_set_runtime_context(rte_mempool *pool, uint16_t port_count, const uint16_t *port_ids,
                                  nv_flow_table *flow_table) {
    if (port_count > NV_STATS_PORTS) port_count = NV_STATS_PORTS;
    {
        std::lock_guard<std::mutex> hold(g_context_lock);
        g_context = stats_runtime_context{};
        g_context.pool = pool;
        g_context.flow_table = flow_table;
        g_context.port_count = port_ids != nullptr ? port_count : 0;
        for (uint16_t i = 0; i < g_context.port_count; i++) g_context.port_ids[i] = port_ids[i];
    }
    NV_LOG_INFO("engine", "Stats runtime context: %u port(s), mempool=%s, flow_table=%s", port_count,
                pool != nullptr ? "set" : "NULL", flow_table != nullptr ? "set" : "NULL");
}

const char *nv_input_source_name(uint32_t source) {
    switch (source) {
    case NV_INPUT_SOURCE_BPF: return "bpf";
    case NV_INPUT_SOURCE_AF_PACKET: return "af_packet";
    case NV_INPUT_SOURCE_FILE: return "file";
    default: return "nic";
    }
}

const char *nv_input_health_name(uint32_t state) {
    switch (state) {
    case NV_INPUT_HEALTH_LOSSY: return "lossy";
    case NV_INPUT_HEALTH_SEVERE: return "severe";
    default: return "clean";
    }
}

uint32_t nv_input_loss_ppm(uint64_t received, uint64_t dropped) {
    if (received == 0) return 0;
    if (dropped >= received) return 1000000u;
    return static_cast<uint32_t>(static_cast<unsigned __int128>(dropped) * 1000000u / received);
}

uint32_t nv_input_health_next(uint32_t state, uint32_t ppm) {
    if (ppm >= 100001u || (state == NV_INPUT_HEALTH_SEVERE && ppm >= 80000u)) return NV_INPUT_HEALTH_SEVERE;
    const uint32_t lossy_from = state == NV_INPUT_HEALTH_CLEAN ? 5000u : 4000u;
    return ppm >= lossy_from ? NV_INPUT_HEALTH_LOSSY : NV_INPUT_HEALTH_CLEAN;
}

void nv_stats_fold_input_window(nv_stats_snapshot *s, uint64_t now_ms) {
    if (s == nullptr) return;
    const uint64_t r = s->input_received_total;
    const uint64_t d = s->input_dropped_total;
    std::lock_guard<std::mutex> hold(g_input_lock);
    input_state &in = g_input;
    if (in.count > 0) {
        const window_sample &newest = in.samples[in.newest];
        if (r < newest.received_total || d < newest.dropped_total || now_ms < newest.at_ms) {
            in.count = 0;
            in.newest = 0;
        }
    }
    if (in.count == 0) {
        in.samples[0] = window_sample{now_ms, r, d};
        in.newest = 0;
        in.count = 1;
    } else if (now_ms - in.samples[in.newest].at_ms >= 1000u) {
        in.newest = (in.newest + 1) % NV_INPUT_WINDOW_SAMPLES;
        in.samples[in.newest] = window_sample{now_ms, r, d};
        if (in.count < NV_INPUT_WINDOW_SAMPLES) in.count++;
    }
    const uint32_t oldest = (in.newest + NV_INPUT_WINDOW_SAMPLES + 1 - in.count) % NV_INPUT_WINDOW_SAMPLES;
    const window_sample *base = &in.samples[oldest];
    for (uint32_t i = 1; i < in.count; i++) {
        const window_sample &candidate = in.samples[(oldest + i) % NV_INPUT_WINDOW_SAMPLES];
        if (now_ms - candidate.at_ms < NV_INPUT_WINDOW_SPAN_MS) break;
        base = &candidate;
    }
    s->input_window_ms = now_ms - base->at_ms;
    s->input_window_received = r - base->received_total;
    s->input_window_dropped = d - base->dropped_total;
}

void stats_read_input_totals(nv_stats_snapshot *s) {
    const nv_input_provider_fn provider = g_input_provider.load();
    if (provider != nullptr) {
        nv_input_counters counters{};
        provider(&counters);
        s->input_source = counters.source;
        s->input_received_total = counters.received_total;
        s->input_dropped_total = counters.dropped_total;
        return;
    }
    s->input_source = NV_INPUT_SOURCE_NIC;
    for (uint16_t i = 0; i < s->port_count; i++) {
        s->input_received_total += s->ports[i].ipackets + s->ports[i].imissed;
        s->input_dropped_total += s->ports[i].imissed;
    }
}

void stats_update_input_health(nv_stats_snapshot *s) {
    std::lock_guard<std::mutex> hold(g_input_lock);
    if (s->input_window_received != 0) {
        const uint32_t ppm = nv_input_loss_ppm(s->input_window_received, s->input_window_dropped);
        g_input.ppm = ppm;
        const uint32_t next = nv_input_health_next(g_input.state, ppm);
        if (next != g_input.state) {
            g_input.state = next;
            log_health_change(s, next, ppm);
        }
    }
    s->input_state = g_input.state;
    s->input_loss_ppm = g_input.ppm;
}

uint32_t nv_stats_input_log(nv_stats_input_log_entry *out, uint32_t max) {
    if (out == nullptr) return 0;
    std::lock_guard<std::mutex> hold(g_input_lock);
    const uint32_t n = max < g_input.log_count ? max : g_input.log_count;
    const uint32_t first = (g_input.log_next + NV_STATS_INPUT_LOG_ENTRIES - n) % NV_STATS_INPUT_LOG_ENTRIES;
    for (uint32_t i = 0; i < n; i++) out[i] = g_input.log[(first + i) % NV_STATS_INPUT_LOG_ENTRIES];
    return n;
}

void nv_stats_get_input(nv_stats_input *out) {
    if (out == nullptr) return;
    out->source = g_stats_cache.input_source;
    out->received_total = g_stats_cache.input_received_total;
    out->dropped_total = g_stats_cache.input_dropped_total;
    out->state = g_stats_cache.input_state;
    out->loss_ppm = g_stats_cache.input_loss_ppm;
}
