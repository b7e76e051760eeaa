/*
 * Passive mirror of a live interface through libpcap. Frames are read in dispatches of at
 * most 256; an empty dispatch still moves the capture clock to the wall clock so quiet
 * links expire their flows. Nothing is forwarded, modified or injected.
 */
#include <poll.h>

#include <cstring>
#include <mutex>

#include "base/log_line.h"
#include "capture_pipeline.h"
#include "nv/nv_config.h"
#include "nv/nv_flow.h"
#include "nv/nv_plugin_runtime.h"
#include "pcap_state.h"

int g_pcap_live_link_type = 1;
std::atomic<pcap_t *> g_pcap_live_handle{nullptr};
std::atomic<bool> g_pcap_live_dispatch_pending{false};
uint32_t g_pcap_live_last_recv = 0;
uint32_t g_pcap_live_last_drop = 0;
uint32_t g_pcap_live_last_ifdrop = 0;

namespace {

constexpr int kSnapLength = 65535;
constexpr int kBufferBytes = 4194304;
constexpr int kFramesPerDispatch = 256;
constexpr uint64_t kKernelStatsEveryMs = 1000;

uint64_t g_last_kernel_stats_ms = 0;
/* Keeps a stop on another thread from breaking a handle that is being closed. */
std::mutex g_live_handle_lock;

const char *link_type_name(int link_type) {
    switch (link_type) {
    case DLT_NULL: return "BSD loopback";
    case DLT_EN10MB: return "Ethernet";
    case DLT_RAW: return "Raw IP";
    case DLT_LINUX_SLL: return "Linux cooked v1";
    case DLT_LINUX_SLL2: return "Linux cooked v2";
    default: return nullptr;
    }
}

uint64_t wall_clock_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void refresh_kernel_stats(pcap_t *handle) {
    pcap_stat st{};
    if (pcap_stats(handle, &st) != 0) return;
    /* The kernel's counters are 32 bits and wrap: add the wrapped differences. */
    const uint32_t recv = st.ps_recv - g_pcap_live_last_recv;
    const uint32_t drop = st.ps_drop - g_pcap_live_last_drop;
    const uint32_t ifdrop = st.ps_ifdrop - g_pcap_live_last_ifdrop;
    g_pcap_live_last_recv = st.ps_recv;
    g_pcap_live_last_drop = st.ps_drop;
    g_pcap_live_last_ifdrop = st.ps_ifdrop;
    pcap_count(g_pcap_conf.kernel_received, recv);
    pcap_count(g_pcap_conf.kernel_dropped, drop);
    pcap_count(g_pcap_conf.iface_dropped, ifdrop);
    if (drop != 0)
        NV_LOG_WARNING("engine", "Live capture: kernel dropped %llu frames total (buffer full)",
                       static_cast<unsigned long long>(pcap_read(g_pcap_conf.kernel_dropped)));
}

void idle_tick() {
    if (nv_plugin_runtime_worker_burst_begin(0) == 0) {
        pcap_advance_ticks(wall_clock_ms());
        nv_plugin_runtime_worker_burst_end(0);
    }
    pcap_count(g_pcap_conf.idle_ticks, 1);
}

/* Waits up to the read timeout for frames, waking early on a cancel. */
void wait_for_frames(pcap_t *handle, int timeout_ms) {
    const int fd = pcap_get_selectable_fd(handle);
    if (fd < 0) return;
    pollfd fds[2] = {{fd, POLLIN, 0}, {g_pcap_cancel_pipe[0], POLLIN, 0}};
    poll(fds, g_pcap_cancel_pipe[0] >= 0 ? 2 : 1, timeout_ms);
}

void on_frame(u_char *, const pcap_pkthdr *header, const u_char *data) {
    pcap_count(g_pcap_conf.packets_processed, 1);
    pcap_count(g_pcap_conf.bytes_processed, header->len);
    pcap_count(g_pcap_conf.bytes_captured, header->caplen);
    pcap_count(g_pcap_conf.frames_delivered, 1);
    const uint64_t ts_ns =
        static_cast<uint64_t>(header->ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(header->ts.tv_usec) * 1000ull;
    process_pcap_packet_rtc(data, header->len, header->caplen, g_pcap_live_link_type, ts_ns);
}

pcap_t *open_live(const char *iface, const nv_pcap_live_timing_params &timing) {
    char errbuf[PCAP_ERRBUF_SIZE] = {0};
    pcap_t *handle = pcap_create(iface, errbuf);
    if (handle == nullptr) {
        NV_LOG_ERR("engine", "Live capture: pcap_create(%s) failed: %s", iface, errbuf);
        return nullptr;
    }
    pcap_set_snaplen(handle, kSnapLength);
    pcap_set_promisc(handle, g_pcap_conf.promisc ? 1 : 0);
    pcap_set_timeout(handle, timing.timeout_ms);
    pcap_set_buffer_size(handle, kBufferBytes);
    pcap_set_immediate_mode(handle, timing.immediate);
    int rc = pcap_activate(handle);
    if (rc > 0) {
        NV_LOG_WARNING("engine", "Live capture: %s: %s", iface, pcap_statustostr(rc));
    } else if (rc < 0) {
        NV_LOG_ERR("engine", "Live capture: cannot open %s: %s (%s)", iface, pcap_statustostr(rc), pcap_geterr(handle));
        pcap_close(handle);
        return nullptr;
    }
    /* Linux's ring buffer ignores the read timeout while no frame arrives, so a quiet link
     * would block a dispatch for ever: read non-blocking and wait in wait_for_frames. */
    if (pcap_setnonblock(handle, 1, errbuf) != 0) NV_LOG_WARNING("engine", "Live capture: %s: %s", iface, errbuf);
    return handle;
}

} /* namespace */

int nv_pcap_live_loop(void) {
    const char *iface = g_pcap_conf.live_iface;
    if (iface == nullptr) {
        NV_LOG_ERR("engine", "No live interface configured");
        return -1;
    }
    if (pcap_start_flowlog_source() != 0) return -1;

    const nv_config *config = nv_config_get();
    const nv_pcap_live_timing_params timing = nv_pcap_live_timing(config != nullptr ? config->live_batch_ms : -1);
    pcap_t *handle = open_live(iface, timing);
    if (handle == nullptr) return -1;

    /* A live link does not wait for the flow log: records it cannot take are counted. */
    nv_flow_table_set_flowlog_wait(g_pcap_flow_table.load(), 0);
    const int link_type = pcap_datalink(handle);
    g_pcap_live_link_type = link_type;
    g_pcap_live_last_recv = g_pcap_live_last_drop = g_pcap_live_last_ifdrop = 0;
    {
        std::lock_guard<std::mutex> lock(g_live_handle_lock);
        g_pcap_live_handle.store(handle);
    }
    const char *type_name = link_type_name(link_type);
    /* Linux has no query for the capture device's own read timeout. */
    NV_LOG_INFO("engine",
                "Live mirror capture on %s: link type %d (%s), snaplen %u, promisc %s, requested buffer %u KiB, "
                "blocking BPF read timeout %d ms (device holds %s)%s",
                iface, link_type, type_name != nullptr ? type_name : "unsupported", kSnapLength,
                g_pcap_conf.promisc ? "on" : "off", kBufferBytes / 1024u, timing.timeout_ms, "unknown",
                timing.immediate ? ", immediate mode" : "");
    if (type_name == nullptr)
        NV_LOG_WARNING("engine",
                       "Live capture: link type %d is not supported by the parser; packets will not be inspected",
                       link_type);
    NV_LOG_INFO("engine", "Passive mirror mode: no packets are forwarded, modified, or injected");
    NV_LOG_INFO("engine", "Press Ctrl+C to stop");

    idle_tick();
    g_pcap_live_dispatch_pending.store(true);
    g_last_kernel_stats_ms = pcap_now_ms();
    int result = 0;
    while (pcap_running()) {
        wait_for_frames(handle, timing.timeout_ms);
        if (!pcap_running()) break;
        int n = pcap_dispatch(handle, kFramesPerDispatch, on_frame, nullptr);
        if (n >= 0) g_pcap_live_dispatch_pending.store(false);
        if (n == PCAP_ERROR_BREAK) break;
        if (n < 0) {
            NV_LOG_ERR("engine", "Live capture: pcap_dispatch failed: %s", pcap_geterr(handle));
            result = -1;
            break;
        }
        if (n == 0) idle_tick();
        const uint64_t now = pcap_now_ms();
        if (pcap_control_due(now)) {
            if (now - g_last_kernel_stats_ms >= kKernelStatsEveryMs) {
                refresh_kernel_stats(handle);
                g_last_kernel_stats_ms = now;
            }
            pcap_control_call(now);
        }
    }

    refresh_kernel_stats(handle);
    {
        std::lock_guard<std::mutex> lock(g_live_handle_lock);
        g_pcap_live_handle.store(nullptr);
    }
    pcap_close(handle);
    NV_LOG_INFO("engine", "Live mirror capture on %s stopped: %llu frames delivered, %llu kernel drops", iface,
                static_cast<unsigned long long>(pcap_read(g_pcap_conf.frames_delivered)),
                static_cast<unsigned long long>(pcap_read(g_pcap_conf.kernel_dropped)));
    return result;
}

void nv_pcap_stop(void) {
    pcap_set_running(false);
    std::lock_guard<std::mutex> lock(g_live_handle_lock);
    if (pcap_t *handle = g_pcap_live_handle.load()) pcap_breakloop(handle);
}

bool nv_pcap_startup_settled(void) {
    return pcap_read(g_pcap_conf.packets_processed) != 0 || !g_pcap_live_dispatch_pending.load();
}
