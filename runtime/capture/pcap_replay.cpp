/*
 * Replaying one capture file: open it as a cancellable stream, hand it to libpcap's offline
 * reader and feed every frame to the pipeline as fast as it can be read (frame time stamps
 * drive expiry, never the pace of the replay).
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "base/log_line.h"
#include "capture_pipeline.h"
#include "nv/nv_flow.h"
#include "nv/nv_stats.h"
#include "pcap_state.h"

int64_t g_pcap_stdin_start = -1;

namespace {

constexpr uint64_t kCheckpointEveryFrames = 256;

void log_link_type(int link_type) {
    switch (link_type) {
    case DLT_NULL: NV_LOG_DEBUG("engine", "PCAP link type: BSD Loopback (4-byte family header)"); break;
    case DLT_EN10MB: NV_LOG_DEBUG("engine", "PCAP link type: Ethernet (14-byte L2 header)"); break;
    case DLT_RAW: NV_LOG_DEBUG("engine", "PCAP link type: Raw IP (no L2 header)"); break;
    case DLT_LINUX_SLL: NV_LOG_DEBUG("engine", "PCAP link type: Linux Cooked Capture (16-byte header)"); break;
    case DLT_LINUX_SLL2: NV_LOG_DEBUG("engine", "PCAP link type: Linux Cooked Capture v2 (20-byte header)"); break;
    default: NV_LOG_WARNING("engine", "Unsupported PCAP link type %d, may not parse correctly", link_type); break;
    }
}

uint64_t now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

/* Opens path (or duplicates standard input for "-") ready for the stream; -1 and errno. */
int open_input(const char *path, bool *regular) {
    const bool is_stdin = strcmp(path, "-") == 0;
    int fd = is_stdin ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3) : open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    *regular = S_ISREG(st.st_mode);
    if (*regular && !is_stdin) {
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    if (*regular && is_stdin) {
        /* Looping replays standard input from where it first started. */
        if (g_pcap_stdin_start < 0) {
            off_t at = lseek(fd, 0, SEEK_CUR);
            g_pcap_stdin_start = at < 0 ? 0 : at;
        } else {
            lseek(fd, g_pcap_stdin_start, SEEK_SET);
        }
    }
    return fd;
}

} /* namespace */

int64_t pcap_replay_capture(pcap_t *handle, pcap_replay_end *how) {
    const int link_type = pcap_datalink(handle);
    log_link_type(link_type);

    const uint64_t started = now_us();
    int64_t frames = 0;
    int64_t parsed = 0;
    uint64_t bytes = 0;
    int rc = 0;
    while (pcap_running()) {
        pcap_pkthdr *header = nullptr;
        const u_char *data = nullptr;
        rc = pcap_next_ex(handle, &header, &data);
        if (rc != 1) break;
        frames++;
        pcap_count(g_pcap_conf.packets_processed, 1);
        pcap_count(g_pcap_conf.bytes_processed, header->len);
        pcap_count(g_pcap_conf.bytes_captured, header->caplen);
        bytes += header->caplen;
        const uint64_t ts_ns = static_cast<uint64_t>(header->ts.tv_sec) * 1000000000ull +
                               static_cast<uint64_t>(header->ts.tv_usec) * 1000ull;
        if (process_pcap_packet_rtc(data, header->len, header->caplen, link_type, ts_ns) == 0) parsed++;

        const bool first = frames == 1;
        if (first || frames % kCheckpointEveryFrames == 0 || nv_stats_detectors_due(ts_ns / 1000000u))
            pcap_checkpoint(pcap_now_ms(), first);
    }

    if (g_pcap_stream_cancelled.load()) {
        NV_LOG_INFO("engine", "PCAP replay stopped while waiting for input");
        *how = pcap_replay_end::cancelled;
        return frames;
    }
    if (rc == PCAP_ERROR) {
        NV_LOG_ERR("engine", "Error reading PCAP: %s", pcap_geterr(handle));
        *how = pcap_replay_end::error;
        return -1;
    }
    const uint64_t elapsed = now_us() - started;
    const double rate =
        elapsed < 1 ? 0.0 : (static_cast<double>(bytes) / 1048576.0) / (static_cast<double>(elapsed) / 1e6);
    NV_LOG_INFO("engine", "Processed %ld packets (%ld parsed), %lu bytes in %ld us (%.2f MB/s)",
                static_cast<long>(frames), static_cast<long>(parsed), static_cast<unsigned long>(bytes),
                static_cast<long>(elapsed), rate);
    if (rc == PCAP_ERROR_BREAK) {
        pcap_count(g_pcap_conf.files_processed, 1);
        *how = pcap_replay_end::end_of_file;
    } else {
        *how = pcap_replay_end::cancelled;
    }
    return frames;
}

int64_t pcap_replay_path(const char *path, bool batch_entry, bool *reached_end, bool *skipped) {
    *reached_end = false;
    *skipped = false;
    g_pcap_stream_cancelled.store(false);
    bool regular = false;
    int fd = open_input(path, &regular);
    if (fd < 0) {
        NV_LOG_ERR("engine", "Failed to open PCAP file '%s': %s", path, strerror(errno));
        return -1;
    }
    if (batch_entry && !regular) {
        NV_LOG_WARNING("engine", "Skipping %s: not a regular file", path);
        close(fd);
        *skipped = true;
        return 0;
    }
    FILE *stream = pcap_stream_open(fd, regular);
    if (stream == nullptr) {
        NV_LOG_ERR("engine", "Failed to open PCAP file '%s': %s", path, strerror(errno));
        return -1;
    }
    char errbuf[PCAP_ERRBUF_SIZE] = {0};
    pcap_t *handle = pcap_fopen_offline(stream, errbuf);
    if (handle == nullptr) {
        fclose(stream);
        if (g_pcap_stream_cancelled.load()) return 0;
        NV_LOG_ERR("engine", "Failed to open PCAP file '%s': %s", path, errbuf);
        return -1;
    }
    /* Capture files and standard input are replayed at the reader's own pace: the flow log's
     * records wait for room instead of being dropped. */
    nv_flow_table_set_flowlog_wait(g_pcap_flow_table.load(), 1);
    pcap_replay_end how = pcap_replay_end::error;
    int64_t frames = pcap_replay_capture(handle, &how);
    pcap_close(handle);
    *reached_end = how == pcap_replay_end::end_of_file;
    return frames;
}

int64_t nv_pcap_process_file(const char *path) {
    if (path == nullptr) return -1;
    if (!pcap_running()) return 0;
    if (pcap_start_flowlog_source() != 0) return -1;
    NV_LOG_INFO("engine", "Processing PCAP file: %s", path);
    pcap_reset_schedules();
    bool reached_end = false;
    bool skipped = false;
    return pcap_replay_path(path, false, &reached_end, &skipped);
}
