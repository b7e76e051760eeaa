/* Signals set flags; the control work acts on them on the thread that holds the reload right. */
#pragma once

#include <stdint.h>

struct nv_flow_table;

void signal_handler(int signal);
/* Installs the handler for SIGINT, SIGTERM, SIGHUP, SIGUSR1 and SIGUSR2. */
void install_signal_handlers();
/* source: the runtime's reload source (1 engine thread, 2 capture reader). */
void handle_control_signals(nv_flow_table *flow_table, int source);
bool shutdown_requested();
/* True when any flag is set (the single-core control thread hands them to the main thread). */
bool control_signal_pending();
/* The single-core road's wake pipe, written by the handler; -1 when none. */
void set_control_wake_fd(int fd);
