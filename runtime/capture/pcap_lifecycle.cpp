/*
 * Capture set-up and tear-down: the capture flow table, its binding to the plug-in
 * runtime, the flow log, the input counters, and the ordered shutdown that saves, flushes
 * and releases everything again.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log_line.h"
#include "capture/flow_table_setup.h"
#include "capture_pipeline.h"
#include "nv/nv_carryover.h"
#include "nv/nv_config.h"
#include "nv/nv_dpi.h"
#include "nv/nv_flow.h"
#include "nv/nv_flow_ref.h"
#include "nv/nv_flowlog.h"
#include "nv/nv_live.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_reclaim.h"
#include "nv/nv_stats.h"
#include "nv/nv_subscriber.h"
#include "pcap_state.h"

std::atomic<nv_flow_table *> g_pcap_flow_table{nullptr};
std::atomic<nv_flowlog *> g_pcap_flowlog{nullptr};
bool g_pcap_flowlog_started = false;

namespace {

constexpr uint32_t kReclaimBatch = 1024;

void zero_counters() {
    uint64_t *counters[] = {
        &g_pcap_conf.packets_processed, &g_pcap_conf.bytes_processed,        &g_pcap_conf.bytes_captured,
        &g_pcap_conf.packets_inspected, &g_pcap_conf.files_processed,        &g_pcap_conf.loops_completed,
        &g_pcap_conf.files_polled,      &g_pcap_conf.files_polled_processed, &g_pcap_conf.files_deleted,
        &g_pcap_conf.files_moved,       &g_pcap_conf.frames_delivered,       &g_pcap_conf.kernel_received,
        &g_pcap_conf.kernel_dropped,    &g_pcap_conf.iface_dropped,          &g_pcap_conf.idle_ticks};
    for (uint64_t *counter : counters) __atomic_store_n(counter, 0, __ATOMIC_RELAXED);
}

void pcap_input_counters(nv_input_counters *out) {
    if (out == nullptr) return;
    if (g_pcap_conf.live_iface != nullptr) {
        /* libpcap reads a live Linux interface through an AF_PACKET socket. */
        out->source = NV_INPUT_SOURCE_AF_PACKET;
        out->received_total = pcap_read(g_pcap_conf.kernel_received);
        out->dropped_total = pcap_read(g_pcap_conf.kernel_dropped);
    } else {
        out->source = NV_INPUT_SOURCE_FILE;
        out->received_total = pcap_read(g_pcap_conf.packets_processed);
        out->dropped_total = 0;
    }
}

nv_flowlog *create_flowlog(const cJSON *config_json) {
    nv_flowlog *logger = nullptr;
    if (config_json != nullptr) {
        logger = nv_flowlog_init(config_json);
    } else {
        const nv_flowlog_config defaults = {1, 2048, 32, 100, 0, -1, 0};
        logger = nv_flowlog_init_config(&defaults);
        if (logger != nullptr && nv_flowlog_add_backend(logger, "stdout", nullptr) < 0) {
            nv_flowlog_cleanup(logger);
            logger = nullptr;
        }
    }
    if (logger != nullptr) nv_flowlog_set_clock_domain(logger, NV_FLOWLOG_CLOCK_CAPTURE);
    return logger;
}

void drain_reclaim_queue() {
    while (nv_reclaim_drain(kReclaimBatch) >= kReclaimBatch) {
    }
}

void free_settings() {
    for (uint64_t i = 0; i < NV_PCAP_MAX_FILES; i++) {
        free(g_pcap_conf.pcap_files[i]);
        g_pcap_conf.pcap_files[i] = nullptr;
    }
    g_pcap_conf.pcap_file_count = 0;
    char **strings[] = {&g_pcap_conf.poll_dir, &g_pcap_conf.batch_dir, &g_pcap_conf.live_iface, &g_pcap_conf.spare};
    for (char **s : strings) {
        free(*s);
        *s = nullptr;
    }
}

} /* namespace */

int pcap_start_flowlog_source() {
    if (!nv_plugin_runtime_callback_sources_admitted()) {
        NV_LOG_ERR("engine", "PCAP callback source started before the first complete runtime image");
        return -1;
    }
    if (g_pcap_flowlog_started) return 0;
    g_pcap_flowlog_started = true;
    nv_flowlog *logger = g_pcap_flowlog.load();
    if (logger == nullptr) return 0;
    if (nv_flowlog_start(logger) < 0) {
        NV_LOG_ERR("engine", "Failed to start flow logger");
        nv_flowlog_cleanup(logger);
        g_pcap_flowlog.store(nullptr);
        g_pcap_update_interval_ms.store(0);
        return 0;
    }
    nv_flowlog_set_instance(logger);
    g_pcap_update_interval_ms.store(nv_flowlog_get_update_interval_ms(logger));
    return 0;
}

nv_flow_table *nv_pcap_get_flow_table(void) { return g_pcap_flow_table.load(); }

int nv_pcap_init(const cJSON *config_json) {
    zero_counters();
    nv_stats_set_input_provider(pcap_input_counters);
    pcap_set_running(true);
    if (g_pcap_cancelled.load()) pcap_set_running(false);
    g_pcap_stdin_start = -1;
    g_pcap_live_link_type = 1;
    g_pcap_live_handle.store(nullptr);
    g_pcap_live_dispatch_pending.store(false);
    g_pcap_live_last_recv = g_pcap_live_last_drop = g_pcap_live_last_ifdrop = 0;
    g_pcap_flowlog_started = false;
    pcap_reset_clock();

    const nv_config *config = nv_config_get();
    nv_flow_table *table = nv_flow_table_init(config->max_flows, config->hash_buckets, config->buffer_ring_bytes);
    if (table == nullptr) {
        NV_LOG_ERR("engine", "Failed to initialize offline flow table");
        return -1;
    }
    /* Capture time, also for live capture: packet stamps drive the table's clock. */
    nv_flow_table_set_clock_domain(table, NV_FLOW_CLOCK_CAPTURE);
    apply_flow_table_settings(table, config);
    if (nv_reclaim_queue_init() < 0) NV_LOG_WARNING("engine", "Deferred reclaim queue disabled (init failed)");

    if (!bind_flow_table_to_plugins(table)) {
        NV_LOG_ERR("engine", "Failed to initialize offline flow table");
        nv_flow_table_cleanup(table);
        return -1;
    }
    g_pcap_flow_table.store(table);

    nv_flowlog *logger = create_flowlog(config_json);
    if (logger == nullptr) NV_LOG_WARNING("engine", "Flow logger not initialized, continuing without");
    g_pcap_flowlog.store(logger);
    nv_stats_set_runtime_context(nullptr, 0, nullptr, table);
    /* Nothing on this path acts on a verdict unless a plug-in listens for them. */
    nv_event_set_verdicts_need_enforcer(1);
    NV_LOG_INFO("engine", "PCAP RTC pipeline initialized");
    return 0;
}

void nv_pcap_cleanup(void) {
    nv_flow_table *table = g_pcap_flow_table.load();
    nv_live_unbind(table);
    nv_subscriber_maintenance_stop();
    if (table != nullptr) {
        nv_carryover_save(table);
        nv_plugin_runtime_quiesce_process_state();
        nv_flow_table_flush(table);
        nv_flow_table_release_orphaned_plugin_state(table);
        drain_reclaim_queue();
    }
    nv_flowlog *logger = g_pcap_flowlog.exchange(nullptr);
    if (logger != nullptr) {
        if (nv_flowlog_get_instance() == logger) {
            nv_flowlog_stop(logger);
            nv_flowlog_set_instance(nullptr);
        }
        nv_flowlog_cleanup(logger);
    }
    nv_event_report_unenforced_verdicts();
    nv_plugin_runtime_thread_cleanup(0);
    nv_plugin_runtime_worker_reader_unregister(0);
    nv_plugin_runtime_cleanup();
    nv_stats_set_input_provider(nullptr);
    if (table != nullptr) {
        nv_stats_set_runtime_context(nullptr, 0, nullptr, nullptr);
        g_pcap_flow_table.store(nullptr);
        nv_plugin_runtime_unbind_flow_table(table);
        nv_flow_table_cleanup(table);
    }
    nv_reclaim_queue_cleanup();
    if (g_pcap_conf.watch_fd >= 0) {
        close(g_pcap_conf.watch_fd);
        g_pcap_conf.watch_fd = -1;
    }
    free_settings();
    pcap_reset_clock();
    g_pcap_update_interval_ms.store(0);
    g_pcap_flowlog_started = false;
}

void nv_pcap_stats_display(void) {
    printf("\n=== Offline Processing Statistics ===\n");
    printf("  Files processed:     %lu\n", static_cast<unsigned long>(pcap_read(g_pcap_conf.files_processed)));
    printf("  Packets processed:   %lu\n", static_cast<unsigned long>(pcap_read(g_pcap_conf.packets_processed)));
    printf("  Packets inspected:   %lu\n", static_cast<unsigned long>(pcap_read(g_pcap_conf.packets_inspected)));
    printf("  Bytes processed:     %lu\n", static_cast<unsigned long>(pcap_read(g_pcap_conf.bytes_processed)));
    printf("  Bytes captured:      %lu\n", static_cast<unsigned long>(pcap_read(g_pcap_conf.bytes_captured)));
    printf("  Loops completed:     %lu\n", static_cast<unsigned long>(pcap_read(g_pcap_conf.loops_completed)));
    if (g_pcap_conf.live_iface != nullptr) {
        printf("\n=== Live Mirror Statistics (%s) ===\n", g_pcap_conf.live_iface);
        printf("  Frames delivered:    %llu\n",
               static_cast<unsigned long long>(pcap_read(g_pcap_conf.frames_delivered)));
        printf("  Kernel received:     %llu\n",
               static_cast<unsigned long long>(pcap_read(g_pcap_conf.kernel_received)));
        printf("  Kernel dropped:      %llu\n", static_cast<unsigned long long>(pcap_read(g_pcap_conf.kernel_dropped)));
        printf("  Interface dropped:   %llu\n", static_cast<unsigned long long>(pcap_read(g_pcap_conf.iface_dropped)));
        printf("  Idle ticks:          %llu\n", static_cast<unsigned long long>(pcap_read(g_pcap_conf.idle_ticks)));
    }
    if (g_pcap_conf.poll_dir != nullptr) {
        printf("\n=== Directory Poll Statistics ===\n");
        printf("  Files polled:        %lu\n", static_cast<unsigned long>(pcap_read(g_pcap_conf.files_polled)));
        printf("  Files processed:     %lu\n",
               static_cast<unsigned long>(pcap_read(g_pcap_conf.files_polled_processed)));
        printf("  Files deleted:       %lu\n", static_cast<unsigned long>(pcap_read(g_pcap_conf.files_deleted)));
        printf("  Files moved:         %lu\n", static_cast<unsigned long>(pcap_read(g_pcap_conf.files_moved)));
    }
    fflush(stdout);
    if (nv_flow_table *table = g_pcap_flow_table.load()) nv_flow_table_stats_display(table);
}
