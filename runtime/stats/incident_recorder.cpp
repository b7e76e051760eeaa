/*
 * The incident recorder: a flight recorder of the last 300 health samples. Persistent NIC drops
 * or a nearly empty packet pool open an incident that keeps up to 200 samples from before the
 * trigger and records 100 more, then names its likely cause. Everything here runs on the
 * engine's control thread; the fields other threads read (active, the counts) are written with
 * atomic stores.
 */
#include <cstdio>
#include <cstring>
#include <new>

#include "base/log_line.h"
#include "nv/nv_config.h"
#include "nv/nv_stats.h"

namespace {

constexpr uint32_t kDefaultCooldownSec = 30;
constexpr uint32_t kDefaultMaxFlows = 65536;
constexpr uint8_t kNicDropRun = 3;
constexpr uint8_t kMempoolLowRun = 5;
constexpr uint32_t kMempoolLowPct = 4;
constexpr uint32_t kMempoolExhaustedPct = 9;
constexpr uint32_t kFlowTablePressurePct = 86;

template <typename T> void publish(T &field, T value) { __atomic_store_n(&field, value, __ATOMIC_RELAXED); }

nv_incident_sample take_sample(nv_incident_recorder *r, const nv_stats_snapshot *stats, uint64_t now_ms) {
    nv_incident_sample sample{};
    sample.ts = now_ms;
    sample.mempool_pct_free =
        stats->mempool_total != 0 ? static_cast<uint32_t>(uint64_t{stats->mempool_avail} * 100u / stats->mempool_total)
                                  : 100;
    const nv_config *config = nv_config_get();
    const uint32_t max_flows = config != nullptr && config->max_flows != 0 ? config->max_flows : kDefaultMaxFlows;
    sample.flow_table_pct_full = static_cast<uint32_t>(stats->flows_active * 100u / max_flows);

    uint64_t imissed = 0, rx_nombuf = 0;
    for (uint16_t i = 0; i < stats->port_count && i < NV_STATS_PORTS; i++) {
        imissed += stats->ports[i].imissed;
        rx_nombuf += stats->ports[i].rx_nombuf;
    }
    /* Only the low 32 bits of the dropped count are kept, so its growth is taken on them. */
    const auto dropped = static_cast<uint32_t>(stats->dropped_packets);
    if (r->prev_valid) {
        sample.imissed_delta = imissed >= r->prev_imissed ? imissed - r->prev_imissed : 0;
        sample.rx_nombuf_delta = rx_nombuf >= r->prev_rx_nombuf ? rx_nombuf - r->prev_rx_nombuf : 0;
        sample.dropped_delta = dropped >= r->prev_dropped_packets ? dropped - r->prev_dropped_packets : 0;
    }
    r->prev_dropped_packets = dropped;
    r->prev_imissed = imissed;
    r->prev_rx_nombuf = rx_nombuf;
    r->prev_valid = true;
    return sample;
}

void take_extremes(nv_incident *incident, const nv_incident_sample &s) {
    if (s.imissed_delta > incident->peak_imissed_delta) incident->peak_imissed_delta = s.imissed_delta;
    if (s.mempool_pct_free < incident->min_mempool_pct_free) incident->min_mempool_pct_free = s.mempool_pct_free;
    if (s.flow_table_pct_full > incident->max_flow_table_pct_full)
        incident->max_flow_table_pct_full = s.flow_table_pct_full;
}

bool cooling_down(const nv_incident_recorder *r, uint64_t now_ms) {
    return r->last_end_ms != 0 && (now_ms - r->last_end_ms) / 1000u < r->cooldown_sec;
}

void open_incident(nv_incident_recorder *r, uint32_t type, uint64_t now_ms, uint32_t z_imissed, uint32_t z_mempool,
                   uint32_t z_drop_rate) {
    nv_incident *incident = &r->events[r->event_head];
    std::memset(incident, 0, sizeof *incident);
    const uint32_t id = r->id_counter + 1;
    publish(r->id_counter, id);
    incident->id = id;
    incident->type = type;
    incident->severity = NV_INCIDENT_SEVERITY_WARNING;
    incident->start_ms = now_ms;
    incident->min_mempool_pct_free = 100;
    incident->z_imissed_x100 = z_imissed;
    incident->z_mempool_x100 = z_mempool;
    incident->z_drop_rate_x100 = z_drop_rate;

    const uint16_t pre = r->count < NV_INCIDENT_PRE_TRIGGER_SAMPLES ? r->count : NV_INCIDENT_PRE_TRIGGER_SAMPLES;
    for (uint16_t i = 0; i < pre; i++) {
        const uint16_t slot = (r->head + NV_INCIDENT_RING_SAMPLES - pre + i) % NV_INCIDENT_RING_SAMPLES;
        incident->samples[i] = r->ring[slot];
        take_extremes(incident, r->ring[slot]);
    }
    incident->n_samples = pre;

    r->active_incident = incident;
    r->post_trigger_left = NV_INCIDENT_POST_TRIGGER_SAMPLES;
    publish(r->active, true);
    r->event_head = static_cast<uint8_t>((r->event_head + 1) % NV_INCIDENT_EVENTS);
    if (r->event_count < NV_INCIDENT_EVENTS) publish(r->event_count, static_cast<uint8_t>(r->event_count + 1));
    publish(r->count_by_type[type], r->count_by_type[type] + 1);
    NV_LOG_WARNING("engine", "INCIDENT STARTED id=%u type=%s", id, nv_incident_type_name(type));
}

void name_cause(nv_incident *incident) {
    const char *cause = "unexpected_load";
    uint32_t severity = NV_INCIDENT_SEVERITY_WARNING;
    if (incident->peak_imissed_delta > 0) {
        const bool exhausted = incident->min_mempool_pct_free <= kMempoolExhaustedPct;
        cause = exhausted ? "nic_backpressure+mbuf_exhaustion" : "nic_backpressure";
        severity = exhausted ? NV_INCIDENT_SEVERITY_CRITICAL : NV_INCIDENT_SEVERITY_WARNING;
    } else if (incident->min_mempool_pct_free <= kMempoolLowPct) {
        cause = "mbuf_exhaustion";
        severity = NV_INCIDENT_SEVERITY_CRITICAL;
    } else if (incident->max_flow_table_pct_full >= kFlowTablePressurePct) {
        cause = "flow_table_pressure";
    } else if (incident->type == NV_INCIDENT_MANUAL) {
        cause = "manual_trigger";
        severity = NV_INCIDENT_SEVERITY_INFO;
    }
    std::snprintf(incident->root_cause, sizeof incident->root_cause, "%s", cause);
    incident->severity = severity;
}

void end_incident(nv_incident_recorder *r, uint64_t now_ms) {
    nv_incident *incident = r->active_incident;
    incident->end_ms = now_ms;
    incident->duration_ms = static_cast<uint32_t>(now_ms - incident->start_ms);
    name_cause(incident);
    NV_LOG_WARNING("engine",
                   "INCIDENT id=%u type=%s severity=%s root_cause=%s duration_ms=%u port=%u peak_imissed_delta=%lu "
                   "peak_mempool_free_pct=%u anomaly_z_imissed=%u.%02u anomaly_z_mempool=%u.%02u",
                   incident->id, nv_incident_type_name(incident->type), nv_incident_severity_name(incident->severity),
                   incident->root_cause, incident->duration_ms, unsigned{incident->port},
                   static_cast<unsigned long>(incident->peak_imissed_delta), incident->min_mempool_pct_free,
                   incident->z_imissed_x100 / 100u, incident->z_imissed_x100 % 100u, incident->z_mempool_x100 / 100u,
                   incident->z_mempool_x100 % 100u);
    publish(r->active, false);
    r->active_incident = nullptr;
    r->last_end_ms = now_ms;
}

void record_while_active(nv_incident_recorder *r, const nv_incident_sample &sample) {
    nv_incident *incident = r->active_incident;
    /* A manual trigger before the first sample takes its start from the first sample's clock. */
    if (incident->n_samples == 0) incident->start_ms = sample.ts;
    if (incident->n_samples < NV_INCIDENT_RING_SAMPLES) {
        incident->samples[incident->n_samples++] = sample;
        take_extremes(incident, sample);
    }
    if (--r->post_trigger_left == 0) end_incident(r, sample.ts);
}

void check_triggers(nv_incident_recorder *r, const nv_incident_sample &sample, uint32_t z_imissed,
                    uint32_t z_mempool, uint32_t z_drop_rate) {
    r->nic_drop_run = sample.imissed_delta > 0 ? static_cast<uint8_t>(r->nic_drop_run + 1) : 0;
    if (r->nic_drop_run >= kNicDropRun) {
        r->nic_drop_run = 0;
        if (!cooling_down(r, sample.ts)) open_incident(r, NV_INCIDENT_NIC_DROP, sample.ts, z_imissed, z_mempool, z_drop_rate);
    }
    if (r->active) {
        r->mempool_low_run = 0;
        return;
    }
    r->mempool_low_run = sample.mempool_pct_free <= kMempoolLowPct ? static_cast<uint8_t>(r->mempool_low_run + 1) : 0;
    if (r->mempool_low_run >= kMempoolLowRun) {
        r->mempool_low_run = 0;
        if (!cooling_down(r, sample.ts)) open_incident(r, NV_INCIDENT_MEMPOOL_CRITICAL, sample.ts, z_imissed, z_mempool, z_drop_rate);
    }
}

} /* namespace */

nv_incident_recorder *nv_incident_recorder_init(uint32_t cooldown_sec, bool enabled) {
    auto *recorder = new (std::nothrow) nv_incident_recorder{};
    if (recorder == nullptr) return nullptr;
    recorder->enabled = enabled;
    recorder->cooldown_sec = cooldown_sec != 0 ? cooldown_sec : kDefaultCooldownSec;
    if (enabled)
        NV_LOG_INFO("engine", "Incident recorder initialized (cooldown=%us, ring=%u samples)", recorder->cooldown_sec,
                    unsigned{NV_INCIDENT_RING_SAMPLES});
    return recorder;
}

void nv_incident_recorder_free(nv_incident_recorder *recorder) { delete recorder; }

void nv_incident_recorder_sample(nv_incident_recorder *recorder, const nv_stats_snapshot *stats, uint64_t now_ms,
                                 uint32_t z_imissed_x100, uint32_t z_mempool_x100, uint32_t z_drop_rate_x100) {
    if (recorder == nullptr || stats == nullptr || !recorder->enabled) return;
    const nv_incident_sample sample = take_sample(recorder, stats, now_ms);
    recorder->ring[recorder->head] = sample;
    recorder->head = static_cast<uint16_t>((recorder->head + 1) % NV_INCIDENT_RING_SAMPLES);
    if (recorder->count < NV_INCIDENT_RING_SAMPLES) recorder->count++;
    if (recorder->active)
        record_while_active(recorder, sample);
    else
        check_triggers(recorder, sample, z_imissed_x100, z_mempool_x100, z_drop_rate_x100);
}

void nv_incident_recorder_manual_trigger(nv_incident_recorder *recorder) {
    if (recorder == nullptr || !recorder->enabled) return;
    if (recorder->active) {
        NV_LOG_INFO("engine", "Manual trigger ignored: incident already active");
        return;
    }
    /* The caller gives no time: the incident starts at the newest sample's time, on the samples' clock. */
    const uint64_t now_ms =
        recorder->count != 0 ? recorder->ring[(recorder->head + NV_INCIDENT_RING_SAMPLES - 1) % NV_INCIDENT_RING_SAMPLES].ts
                             : 0;
    open_incident(recorder, NV_INCIDENT_MANUAL, now_ms, 0, 0, 0);
}

uint32_t nv_incident_recorder_get_events(const nv_incident_recorder *recorder, nv_incident *out, uint32_t max) {
    if (recorder == nullptr || out == nullptr || max < 1) return 0;
    const uint32_t n = max < recorder->event_count ? max : recorder->event_count;
    for (uint32_t i = 0; i < n; i++)
        out[i] = recorder->events[(recorder->event_head + NV_INCIDENT_EVENTS - n + i) % NV_INCIDENT_EVENTS];
    return n;
}

const nv_incident *nv_incident_recorder_get_latest(const nv_incident_recorder *recorder) {
    if (recorder == nullptr || recorder->event_count == 0) return nullptr;
    return &recorder->events[(recorder->event_head + NV_INCIDENT_EVENTS - 1) % NV_INCIDENT_EVENTS];
}

const char *nv_incident_type_name(uint32_t type) {
    static const char *const names[4] = {"NIC_DROP", "MEMPOOL_CRITICAL", "FLOW_TABLE_PRESSURE", "MANUAL"};
    return type < 4 ? names[type] : "UNKNOWN";
}

const char *nv_incident_severity_name(uint32_t severity) {
    static const char *const names[3] = {"info", "warning", "critical"};
    return severity < 3 ? names[severity] : "unknown";
}

void nv_incident_recorder_read_counts(const nv_incident_recorder *recorder, nv_incident_counts *out) {
    if (out == nullptr) return;
    *out = nv_incident_counts{};
    if (recorder == nullptr) return;
    for (int i = 0; i < 4; i++) out->by_type[i] = __atomic_load_n(&recorder->count_by_type[i], __ATOMIC_RELAXED);
    out->active = __atomic_load_n(&recorder->active, __ATOMIC_RELAXED) ? 1u : 0u;
    out->all_time = __atomic_load_n(&recorder->id_counter, __ATOMIC_RELAXED);
}
