/* Small writers shared by the engine metric families. */
#include "metrics/engine_metrics_format.h"

#include <cinttypes>

void prom_family(nv_prom_writer *w, const char *name, const char *type, const char *help) {
    prom_append(w, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

void prom_u64(nv_prom_writer *w, const char *name, uint64_t value) { prom_append(w, "%s %" PRIu64 "\n", name, value); }

void prom_labelled_u64(nv_prom_writer *w, const char *name, const char *label, const char *value, uint64_t v) {
    prom_append(w, "%s{%s=\"", name, label);
    prom_append_label_value(w, value);
    prom_append(w, "\"} %" PRIu64 "\n", v);
}

void prom_indexed_u64(nv_prom_writer *w, const char *name, const char *label, unsigned index, uint64_t v) {
    prom_append(w, "%s{%s=\"%u\"} %" PRIu64 "\n", name, label, index, v);
}

void prom_x100(nv_prom_writer *w, const char *name, const char *label, const char *value, uint64_t x100) {
    if (label != nullptr) {
        prom_append(w, "%s{%s=\"", name, label);
        prom_append_label_value(w, value);
        prom_append(w, "\"}");
    } else {
        prom_append(w, "%s", name);
    }
    prom_append(w, " %" PRIu64 ".%02u\n", x100 / 100u, static_cast<unsigned>(x100 % 100u));
}

void prom_append_plugin_sample(nv_prom_writer *w, const char *name, const char *stage, const char *id, uint64_t v) {
    prom_append(w, "%s{main_stage=\"", name);
    prom_append_label_value(w, stage);
    prom_append(w, "\",plugin=\"");
    prom_append_label_value(w, id);
    prom_append(w, "\"} %" PRIu64 "\n", v);
}

void prom_append_histogram(nv_prom_writer *w, const char *name, const char *help, const nv_latency_histogram &h,
                           const uint32_t *bounds, uint32_t bound_count) {
    prom_family(w, name, "histogram", help);
    uint64_t running = 0;
    for (uint32_t i = 0; i < bound_count && i < NV_LATENCY_BUCKETS; i++) {
        running += h.buckets[i];
        prom_append(w, "%s_bucket{le=\"%u\"} %" PRIu64 "\n", name, bounds[i], running);
    }
    prom_append(w, "%s_bucket{le=\"+Inf\"} %" PRIu64 "\n", name, h.count);
    prom_append(w, "%s_sum %" PRIu64 "\n%s_count %" PRIu64 "\n", name, h.sum_ms, name, h.count);
}
