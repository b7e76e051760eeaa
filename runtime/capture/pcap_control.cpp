/*
 * The engine's control work runs on the capture thread between frames: capture calls the
 * loop callback at checkpoints and whenever the control interval has passed or the
 * watchdog deadline is reached, and frees deferred reclamations there. Never more than four
 * control calls in a row, so a long stall does not turn into a burst of them.
 */
#include <time.h>

#include <algorithm>

#include "nv/nv_reclaim.h"
#include "pcap_state.h"

std::atomic<uint32_t> g_pcap_control_ms{100};
std::atomic<nv_pcap_loop_callback_fn> g_loop_callback{nullptr};
std::atomic<void *> g_loop_callback_ctx{nullptr};
std::atomic<nv_pcap_watchdog_deadline_fn> g_pcap_watchdog_deadline{nullptr};
std::atomic<uint64_t> g_pcap_last_checkpoint_ms{0};
std::atomic<uint64_t> g_pcap_last_control_ms{0};

namespace {

constexpr uint32_t kReclaimPerCheckpoint = 1024;
constexpr int kMaxControlsInARow = 4;

void call_loop_callback(uint64_t now_ms, bool control_due) {
    nv_pcap_loop_callback_fn callback = g_loop_callback.load();
    if (callback != nullptr) callback(g_loop_callback_ctx.load(), now_ms, control_due);
}

} /* namespace */

void nv_pcap_set_loop_callback(nv_pcap_loop_callback_fn callback, void *context) {
    g_loop_callback_ctx.store(context);
    g_loop_callback.store(callback);
}

void nv_pcap_set_watchdog_deadline(nv_pcap_watchdog_deadline_fn deadline) { g_pcap_watchdog_deadline.store(deadline); }

void nv_pcap_set_watchdog_interval_ms(uint32_t ms) {
    uint32_t interval;
    if (ms == 0 || ms > 201)
        interval = 100;
    else if (ms <= 2)
        interval = 1;
    else
        interval = ms / 2;
    g_pcap_control_ms.store(interval);
}

void nv_pcap_set_loop_wake(nv_pcap_loop_wake_fn) {}

uint64_t pcap_now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t pcap_deadline_ms() {
    nv_pcap_watchdog_deadline_fn deadline = g_pcap_watchdog_deadline.load();
    return deadline != nullptr ? deadline() : 0;
}

bool pcap_deadline_reached(uint64_t now_ms) {
    uint64_t deadline = pcap_deadline_ms();
    return deadline != 0 && now_ms >= deadline;
}

bool pcap_control_due(uint64_t now_ms) {
    uint64_t last = g_pcap_last_control_ms.load();
    return now_ms - std::min(last, now_ms) >= g_pcap_control_ms.load() || pcap_deadline_reached(now_ms);
}

uint64_t pcap_ms_to_next_control(uint64_t now_ms) {
    uint64_t next = g_pcap_last_control_ms.load() + g_pcap_control_ms.load();
    uint64_t wait = next > now_ms ? next - now_ms : 0;
    uint64_t deadline = pcap_deadline_ms();
    if (deadline != 0) wait = std::min(wait, deadline > now_ms ? deadline - now_ms : 0);
    return wait;
}

void pcap_control_call(uint64_t now_ms) {
    nv_reclaim_drain(kReclaimPerCheckpoint);
    g_pcap_last_checkpoint_ms.store(now_ms);
    g_pcap_last_control_ms.store(now_ms);
    call_loop_callback(now_ms, true);
}

void pcap_run_due_controls() {
    for (int i = 0; i < kMaxControlsInARow; i++) {
        uint64_t now = pcap_now_ms();
        if (!pcap_control_due(now)) return;
        pcap_control_call(now);
    }
}

void pcap_checkpoint(uint64_t now_ms, bool force_control) {
    nv_reclaim_drain(kReclaimPerCheckpoint);
    g_pcap_last_checkpoint_ms.store(now_ms);
    bool due = force_control || pcap_control_due(now_ms);
    if (due) g_pcap_last_control_ms.store(now_ms);
    call_loop_callback(now_ms, due);
}

void pcap_delay_with_callbacks(uint32_t seconds) {
    const uint64_t end = pcap_now_ms() + static_cast<uint64_t>(seconds) * 1000u;
    while (pcap_running()) {
        uint64_t now = pcap_now_ms();
        if (now >= end) break;
        pcap_run_due_controls();
        now = pcap_now_ms();
        if (now >= end || !pcap_running()) break;
        uint64_t sleep_ms = std::max<uint64_t>(1, std::min(end - now, pcap_ms_to_next_control(now)));
        timespec ts{static_cast<time_t>(sleep_ms / 1000), static_cast<long>((sleep_ms % 1000) * 1000000)};
        nanosleep(&ts, nullptr);
        pcap_control_call(pcap_now_ms());
    }
}
