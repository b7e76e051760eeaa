/* The control work of the capture road, called by the capture loop on the main thread. */
#pragma once

#include <stdint.h>

void pcap_telemetry_callback(void *context, uint64_t now_ms, bool control_due);
void pcap_watchdog_ping(uint64_t now_ms);
uint64_t pcap_watchdog_deadline_ms();
