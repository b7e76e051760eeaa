#pragma once

/*
 * The capture-mode packet pipeline (worker 0) and its packet-time clock. The capture input
 * hands every frame to process_pcap_packet_rtc; each frame's time stamp drives expiry and
 * UPDATE emission through pcap_advance_ticks.
 */

#include <atomic>
#include <cstdint>

/* Next UPDATE tick and next expiry scan per tier, in ms of packet time; 0 = not scheduled. */
struct pcap_clock_schedules {
    uint64_t next_flowlog_tick_ms;
    uint64_t next_expire_tick_ms[3];
    uint64_t last_time_ms;
};

extern pcap_clock_schedules g_pcap_clock;
/* The flow log's UPDATE interval, set when the flow-log source starts. */
extern std::atomic<uint32_t> g_pcap_update_interval_ms;

/* 0 when the frame was processed into a flow, -1 otherwise. wire_len and captured_len are
 * the full lengths from the capture library. */
int process_pcap_packet_rtc(const uint8_t *frame, uint32_t wire_len, uint32_t captured_len, int link_type,
                            uint64_t timestamp_ns);

/* Moves the capture-mode clock to t (ms of packet time) and runs the expiry and UPDATE work
 * that became due. */
void pcap_advance_ticks(uint64_t t_ms);

/* Clears the UPDATE and the three expiry schedules (each file starts its own schedule). */
void pcap_reset_schedules();
/* Also forgets the last packet time (capture set-up and clean-up). */
void pcap_reset_clock();
