/* Statistics steps shared by every shape of the control work. */
#pragma once

#include <stdint.h>

struct nv_flow_table;

void aggregate_stats(nv_flow_table *flow_table);
void sample_incidents(uint64_t now_ms);
