#pragma once

/*
 * Capture input's module state and the internal steps its files share. Everything another
 * thread may touch (cancel from a signal handler, stop, statistics readers) is atomic.
 */

#include <pcap/pcap.h>

#include <atomic>
#include <cstdint>

#include "nv/nv_pcap.h"

struct nv_flow_table;
struct nv_flowlog;

/* Offset at which standard input first started; -1 while not yet known. */
extern int64_t g_pcap_stdin_start;
extern int g_pcap_live_link_type;
extern int g_pcap_cancel_pipe[2];
extern std::atomic<uint32_t> g_pcap_control_ms;
extern std::atomic<nv_flow_table *> g_pcap_flow_table;
extern std::atomic<bool> g_pcap_cancelled;
extern std::atomic<bool> g_pcap_stream_cancelled;
extern std::atomic<pcap_t *> g_pcap_live_handle;
extern std::atomic<bool> g_pcap_live_dispatch_pending;
extern uint32_t g_pcap_live_last_recv;
extern uint32_t g_pcap_live_last_drop;
extern uint32_t g_pcap_live_last_ifdrop;
extern std::atomic<nv_flowlog *> g_pcap_flowlog;
extern bool g_pcap_flowlog_started;
extern std::atomic<nv_pcap_loop_callback_fn> g_loop_callback;
extern std::atomic<void *> g_loop_callback_ctx;
extern std::atomic<nv_pcap_watchdog_deadline_fn> g_pcap_watchdog_deadline;
extern std::atomic<uint64_t> g_pcap_last_checkpoint_ms;
extern std::atomic<uint64_t> g_pcap_last_control_ms;

/* Counter helpers over g_pcap_conf's plain fields. */
inline void pcap_count(uint64_t &counter, uint64_t n) { __atomic_fetch_add(&counter, n, __ATOMIC_RELAXED); }
inline uint64_t pcap_read(const uint64_t &counter) { return __atomic_load_n(&counter, __ATOMIC_RELAXED); }
bool pcap_running();
void pcap_set_running(bool on);

/* ---- Control call-outs (pcap_control.cpp) ---- */

uint64_t pcap_now_ms();
/* The deadline function's answer, 0 without one. */
uint64_t pcap_deadline_ms();
bool pcap_deadline_reached(uint64_t now_ms);
/* The control interval has passed since the last control call, or the deadline is reached. */
bool pcap_control_due(uint64_t now_ms);
/* Drains reclamations, records both times, calls the callback with control due. */
void pcap_control_call(uint64_t now_ms);
/* Up to four control calls while one is due. */
void pcap_run_due_controls();
/* Drains reclamations, records the checkpoint, calls the callback; control is due when
 * force_control is set, the interval has passed or the deadline is reached. */
void pcap_checkpoint(uint64_t now_ms, bool force_control);
/* Waits seconds (or until running clears) while keeping control work going. */
void pcap_delay_with_callbacks(uint32_t seconds);
/* Milliseconds until the next control call is due or the deadline, whichever is sooner. */
uint64_t pcap_ms_to_next_control(uint64_t now_ms);

/* ---- Cancellable byte stream (pcap_stream.cpp) ---- */

/* Wraps fd in a stdio stream for libpcap; owns fd from then on (also on failure). */
FILE *pcap_stream_open(int fd, bool regular_file);

/* ---- Replay (pcap_replay.cpp) ---- */

enum class pcap_replay_end { end_of_file, cancelled, error };
/* Replays an opened capture; frames read (-1 on a read error) and how it ended. */
int64_t pcap_replay_capture(pcap_t *handle, pcap_replay_end *how);
/* Opens and replays path (flags for a batch entry: skip non-regular files). 'reached_end'
 * is set when the file was read to its end. */
int64_t pcap_replay_path(const char *path, bool batch_entry, bool *reached_end, bool *skipped);

/* ---- Flow-log source (pcap_lifecycle.cpp) ---- */

/* 0, or -1 when the plug-in runtime does not admit callback sources yet. */
int pcap_start_flowlog_source();
