/*
 * The plug-ins as the metrics renderer sees them: lifecycle records, statistics snapshots,
 * result summaries and the plug-ins' own Prometheus samples, all read from the image current
 * at position 18, so one scrape sees one consistent set of plug-ins.
 */
#include "plugin/runtime_metrics.h"

#include <cstring>

#include "dispatch_image.h"
#include "nv/nv_plugin.h"
#include "nv/nv_plugin_runtime.h"
#include "runtime_context.h"
#include "runtime_readers.h"

namespace {

/* Inside an open read section it must be the metrics one; violation names the misuse. */
bool in_metrics_section(const char *violation) {
    if (g_tls_runtime_reader_depth == 0) return false;
    if (g_tls_runtime_reader_slot != static_cast<int32_t>(NV_RUNTIME_READER_METRICS))
        runtime_contract_violation(nullptr, violation);
    return true;
}

const nv_runtime_snapshot *metrics_image(const char *violation) {
    if (g_tls_runtime_reader_depth == 0 || g_tls_runtime_reader_slot != static_cast<int32_t>(NV_RUNTIME_READER_METRICS))
        runtime_contract_violation(nullptr, violation);
    return g_tls_runtime_snapshot;
}

int call_get_stats(const char *id, void *buffer, size_t size) {
    const nv_runtime_snapshot *image = g_tls_runtime_snapshot;
    if (image == nullptr) return -1;
    for (uint32_t i = 0; i < image->stats.count; i++) {
        nv_plugin_entry *entry = image->stats.entries[i];
        if (std::strcmp(entry->id, id) != 0) continue;
        nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
        const int rc = entry->descriptor->get_stats(buffer, size);
        nv_runtime_restore_current_plugin(previous);
        return rc;
    }
    return -1;
}

} /* namespace */

uint64_t nv_plugin_runtime_contested_frees(void) { return 0; }

int nv_plugin_runtime_get_stats_snapshot(const char *id, void *buffer, size_t size) {
    if (id == nullptr || id[0] == '\0' || buffer == nullptr || size == 0) return -1;
    if (in_metrics_section("get_stats used a non-metrics dispatch source")) return call_get_stats(id, buffer, size);
    if (nv_plugin_runtime_metrics_begin() != 0) return -1;
    const int rc = call_get_stats(id, buffer, size);
    nv_plugin_runtime_metrics_end();
    return rc;
}

uint32_t nv_plugin_runtime_copy_lifecycle_metrics(nv_plugin_lifecycle_metric *records, uint32_t capacity) {
    const nv_runtime_snapshot *image = metrics_image("plugin lifecycle metrics used outside slot 18");
    if (image == nullptr) return 0;
    if (records == nullptr || capacity < image->roster_count)
        runtime_contract_violation(nullptr, "plugin lifecycle metric snapshot capacity exceeded");
    for (uint32_t i = 0; i < image->roster_count; i++) {
        const runtime_roster_item &item = image->roster[i];
        records[i] = nv_plugin_lifecycle_metric{nv_plugin_entry_main_stage(item.entry), item.entry->id, item.enabled,
                                                item.config_enabled, item.runtime_enabled, item.active, 0};
    }
    return image->roster_count;
}

void nv_plugin_runtime_emit_prometheus(nv_prom_writer *writer) {
    if (writer == nullptr) return;
    if (!in_metrics_section("Prometheus emit used a non-metrics dispatch source")) return;
    const nv_runtime_snapshot *image = g_tls_runtime_snapshot;
    if (image == nullptr) return;
    for (uint32_t i = 0; i < image->prometheus.count; i++) {
        nv_plugin_entry *entry = image->prometheus.entries[i];
        nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
        entry->descriptor->prometheus_emit(writer, entry->descriptor->prometheus_metadata);
        nv_runtime_restore_current_plugin(previous);
    }
}

void runtime_process_state_prometheus_emit(nv_prom_writer *writer, void *user_data) {
    auto *entry = static_cast<nv_plugin_entry *>(user_data);
    if (writer == nullptr || entry == nullptr || entry->process_state_ready == 0 || entry->process_state_quiesced != 0)
        return;
    nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
    entry->descriptor->prometheus_emit(writer, entry->descriptor->prometheus_metadata);
    nv_runtime_restore_current_plugin(previous);
}

uint32_t runtime_copy_plugin_summaries(nv_plugin_stats_summary *out, uint32_t capacity) {
    const nv_runtime_snapshot *image = metrics_image("plugin statistics used outside slot 18");
    if (image == nullptr) return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < image->roster_count && n < capacity; i++)
        if (nv_plugin_stats_collect_summary(image->roster[i].entry, &out[n]) == 0) n++;
    return n;
}
