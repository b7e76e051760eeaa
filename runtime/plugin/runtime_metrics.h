#pragma once

/* What the metrics renderer reads of the plug-ins inside the metrics section. */

#include <cstdint>

#include "nv/nv_plugin_stats.h"

struct nv_plugin_entry;
struct nv_prom_writer;

/* The statistics summaries of the image's user-visible plug-ins in roster order; returns how
 * many were written (at most capacity). Only inside the metrics section. */
uint32_t runtime_copy_plugin_summaries(nv_plugin_stats_summary *out, uint32_t capacity);
/* The Prometheus callback of a process-state plug-in; user_data is its registry entry. */
void runtime_process_state_prometheus_emit(nv_prom_writer *writer, void *user_data);
