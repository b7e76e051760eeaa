#include "config/config_dump.h"

#include <cstring>

#include "base/log_line.h"
#include "config/config_build.h"

namespace {

const char *note_if_zero(uint32_t value, const char *note) { return value == 0 ? note : ""; }

/* Fixed-size text fields printed without trusting that their writer left a NUL. */
template <size_t N>
int text_length(const char (&field)[N]) {
    return static_cast<int>(strnlen(field, N));
}

void dump_carryover(const nv_config *c) {
    if (!c->carryover_enabled) {
        NV_LOG_INFO("engine", "  flow_table.restart_carryover: off");
        return;
    }
    NV_LOG_INFO(
        "engine", "  flow_table.restart_carryover: %.*s, protocols%s%s%s, max_downtime_sec %u, min_flow_age_sec %u",
        text_length(c->carryover_path), c->carryover_path, (c->carryover_protocols & NV_CARRYOVER_TCP) ? " tcp" : "",
        (c->carryover_protocols & NV_CARRYOVER_QUIC) ? " quic" : "",
        (c->carryover_protocols & NV_CARRYOVER_WIREGUARD) ? " wireguard" : "", c->carryover_max_downtime_sec,
        c->carryover_min_flow_age_sec);
}

void dump_subnets(const nv_direction_config &d) {
    NV_LOG_INFO("engine", "  direction.local_subnets: %u configured", static_cast<unsigned>(d.local_subnet_count));
    if (d.local_subnet_strs == nullptr) return;
    for (unsigned i = 0; i < d.local_subnet_count; i++) {
        if (d.local_subnet_strs[i] != nullptr) NV_LOG_INFO("engine", "    [%u] %s", i, d.local_subnet_strs[i]);
    }
}

} /* namespace */

void nv_config_dump_config(const nv_config *c) {
    if (c == nullptr) return;
    char backend_id[sizeof c->backend_id] = "unavailable";
    if (c->backend_id_state == NV_BACKEND_ID_VALID && strnlen(c->backend_id, sizeof c->backend_id) == 36 &&
        backend_id_is_canonical(c->backend_id))
        std::memcpy(backend_id, c->backend_id, sizeof backend_id);

    NV_LOG_INFO("engine", "=== Norvane Configuration ===");
    NV_LOG_INFO("engine", "  version: %u", c->version);
    NV_LOG_INFO("engine", "  engine.name: %.*s", text_length(c->name), c->name);
    NV_LOG_INFO("engine", "  engine.backend_id: %s", backend_id);
    NV_LOG_INFO("engine", "  engine.stats_interval_sec: %u", c->stats_interval_sec);
    NV_LOG_INFO("engine", "  engine.mempool_size: %u %s", c->mempool_size, note_if_zero(c->mempool_size, "(auto)"));
    NV_LOG_INFO("engine", "  flow_table.max_flows: %u %s", c->max_flows,
                note_if_zero(c->max_flows, "(default: 65536)"));
    NV_LOG_INFO("engine", "  flow_table.hash_buckets: %u %s", c->hash_buckets,
                note_if_zero(c->hash_buckets, "(derived from max_flows)"));
    NV_LOG_INFO("engine", "  flow_table.idle_timeout_sec: %u %s", c->idle_timeout_sec,
                note_if_zero(c->idle_timeout_sec, "(default: 300)"));
    NV_LOG_INFO("engine", "  flow_table.closed_timeout_sec: %u %s", c->closed_timeout_sec,
                note_if_zero(c->closed_timeout_sec, "(default: 10)"));
    NV_LOG_INFO("engine", "  flow_table.long_lived_timeout_sec: %u %s", c->long_lived_timeout_sec,
                note_if_zero(c->long_lived_timeout_sec, "(default: 3600)"));
    NV_LOG_INFO("engine", "  flow_table.buffer_ring_bytes: %u", static_cast<unsigned>(c->buffer_ring_bytes));
    dump_carryover(c);
    if (c->idle_resume_enabled)
        NV_LOG_INFO("engine", "  flow_table.idle_resume: window_sec %u", c->idle_resume_window_sec);
    else
        NV_LOG_INFO("engine", "  flow_table.idle_resume: off");
    if (c->live_batch_ms == -1)
        NV_LOG_INFO("engine", "  capture.live_batch_ms: (platform default)");
    else
        NV_LOG_INFO("engine", "  capture.live_batch_ms: %u %s", static_cast<unsigned>(c->live_batch_ms),
                    c->live_batch_ms == 0 ? "(immediate)" : "");
    dump_subnets(c->direction);
    NV_LOG_INFO("engine", "  engine.plugin_root: %.*s", text_length(c->plugin_root), c->plugin_root);
    NV_LOG_INFO("engine", "  engine.plugin_override_root: %.*s", text_length(c->plugin_override_root),
                c->plugin_override_root);
    NV_LOG_INFO("engine", "  engine.plugin_trust.mode: %s", c->plugin_trust_strict ? "strict" : "permissive");
}

void nv_config_dump(void) { nv_config_dump_config(&g_config); }
