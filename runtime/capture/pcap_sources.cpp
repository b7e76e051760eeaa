/*
 * File list and batch folder passes. A file that cannot be opened or read never stops a
 * pass; it makes the pass's result -1. Between files and passes control work keeps running
 * through the waits.
 */
#include <dirent.h>
#include <errno.h>

#include <cstring>

#include "base/log_line.h"
#include "capture_pipeline.h"
#include "pcap_state.h"

namespace {

/* Looping after a finished pass: false when capture should stop. */
bool continue_after_pass(uint32_t pass, bool any_file_reached_end) {
    __atomic_store_n(&g_pcap_conf.loops_completed, pass, __ATOMIC_RELAXED);
    if (!g_pcap_conf.loop || !pcap_running()) return false;
    if (g_pcap_conf.loop_count != 0 && pass >= g_pcap_conf.loop_count) {
        NV_LOG_INFO("engine", "Completed %u loop iterations", pass);
        return false;
    }
    const uint32_t delay = g_pcap_conf.inter_file_delay_sec;
    if (!any_file_reached_end && delay == 0) {
        /* Without a pause a pass where every input failed would spin on the same failure. */
        NV_LOG_WARNING("engine", "Every input failed in this pass; retrying in %u second", 1u);
        NV_LOG_INFO("engine", "Waiting %u seconds before next loop iteration...", 1u);
        pcap_delay_with_callbacks(1);
    } else if (delay != 0) {
        NV_LOG_INFO("engine", "Waiting %u seconds before next loop iteration...", delay);
        pcap_delay_with_callbacks(delay);
    }
    return pcap_running();
}

void delay_before_next_file(bool first) {
    const uint32_t delay = g_pcap_conf.inter_file_delay_sec;
    if (first || delay == 0) return;
    NV_LOG_INFO("engine", "Waiting %u seconds before next PCAP...", delay);
    pcap_delay_with_callbacks(delay);
}

/* Counts the capture-file names of one read of dir, with a checkpoint per entry. */
size_t count_capture_files(DIR *dir) {
    size_t found = 0;
    while (dirent *entry = readdir(dir)) {
        pcap_checkpoint(pcap_now_ms(), false);
        if (nv_pcap_is_pcap_file(entry->d_name)) found++;
    }
    return found;
}

} /* namespace */

int nv_pcap_process_all(void) {
    g_pcap_stdin_start = -1;
    const size_t count = g_pcap_conf.pcap_file_count;
    if (count == 0) {
        NV_LOG_ERR("engine", "No PCAP files configured");
        return -1;
    }
    const uint32_t delay = g_pcap_conf.inter_file_delay_sec;
    NV_LOG_INFO("engine", "Starting offline RTC processing of %zu file(s), loop=%s%s", count,
                g_pcap_conf.loop ? "forever" : "once", delay != 0 ? ", with inter-PCAP delay" : "");
    if (delay != 0) NV_LOG_INFO("engine", "Inter-PCAP delay: %u seconds between files", delay);

    int result = 0;
    for (uint32_t pass = 1; pcap_running(); pass++) {
        if (pass >= 2) NV_LOG_INFO("engine", "=== Loop iteration %u ===", pass);
        const uint64_t ended_before = pcap_read(g_pcap_conf.files_processed);
        for (size_t i = 0; i < count && pcap_running(); i++) {
            delay_before_next_file(i == 0);
            if (!pcap_running()) break;
            const char *path = g_pcap_conf.pcap_files[i];
            if (nv_pcap_process_file(path) < 0) {
                NV_LOG_WARNING("engine", "Failed to process file: %s", path);
                result = -1;
            }
            pcap_control_call(pcap_now_ms());
        }
        if (!pcap_running()) break;
        if (!continue_after_pass(pass, pcap_read(g_pcap_conf.files_processed) != ended_before)) break;
    }
    return result;
}

int nv_pcap_process_batch(void) {
    const char *folder = g_pcap_conf.batch_dir;
    if (folder == nullptr) {
        NV_LOG_ERR("engine", "No batch directory configured");
        return -1;
    }
    const uint32_t delay = g_pcap_conf.inter_file_delay_sec;
    if (delay != 0) NV_LOG_INFO("engine", "Inter-PCAP delay: %u seconds between files", delay);

    int result = 0;
    for (uint32_t pass = 1; pcap_running(); pass++) {
        DIR *dir = opendir(folder);
        if (dir == nullptr) {
            NV_LOG_ERR("engine", "Cannot open batch directory '%s': %s", folder, strerror(errno));
            return -1;
        }
        const size_t total = count_capture_files(dir);
        if (total == 0) {
            NV_LOG_WARNING("engine", "No PCAP files found in batch directory: %s", folder);
            closedir(dir);
            return result;
        }
        NV_LOG_INFO("engine", "Found %zu PCAP file(s) in batch directory: %s", total, folder);
        rewinddir(dir);

        const uint64_t ended_before = pcap_read(g_pcap_conf.files_processed);
        size_t index = 0;
        for (;;) {
            if (!pcap_running()) break;
            errno = 0;
            dirent *entry = readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) {
                    NV_LOG_ERR("engine", "Cannot read directory '%s': %s", folder, strerror(errno));
                    result = -1;
                }
                break;
            }
            if (!nv_pcap_is_pcap_file(entry->d_name)) continue;
            delay_before_next_file(index == 0);
            if (!pcap_running()) break;
            index++;
            char path[NV_PCAP_MAX_PATH + 1];
            int length = snprintf(path, sizeof(path), "%s/%s", folder, entry->d_name);
            if (length < 0 || static_cast<size_t>(length) > NV_PCAP_MAX_PATH) {
                NV_LOG_ERR("engine", "PCAP path longer than %zu bytes, skipped: %s/%s",
                           static_cast<size_t>(NV_PCAP_MAX_PATH), folder, entry->d_name);
                result = -1;
                continue;
            }
            NV_LOG_INFO("engine", "Batch processing [%zu/%zu]: %s", index, total, entry->d_name);
            if (pcap_start_flowlog_source() != 0) {
                result = -1;
            } else {
                pcap_reset_schedules();
                bool reached_end = false;
                bool skipped = false;
                if (pcap_replay_path(path, true, &reached_end, &skipped) < 0) {
                    NV_LOG_WARNING("engine", "Failed to process file: %s", path);
                    result = -1;
                }
            }
            pcap_control_call(pcap_now_ms());
        }
        closedir(dir);
        const uint64_t ended = pcap_read(g_pcap_conf.files_processed) - ended_before;
        NV_LOG_INFO("engine", "Batch processing complete: %llu/%zu files processed",
                    static_cast<unsigned long long>(ended), total);
        if (!pcap_running()) break;
        if (!continue_after_pass(pass, ended != 0)) break;
    }
    return result;
}

int nv_pcap_poll_loop(void) {
    NV_LOG_ERR("engine", "PCAP directory watching (-q) requires inotify, which this host lacks");
    return -1;
}
