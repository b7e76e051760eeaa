#pragma once

/* Small writers shared by the engine metric families. */

#include <cstdint>

#include "metrics/prom_writer.h"
#include "nv/nv_bringup.h"

void prom_family(nv_prom_writer *w, const char *name, const char *type, const char *help);
void prom_u64(nv_prom_writer *w, const char *name, uint64_t value);
void prom_labelled_u64(nv_prom_writer *w, const char *name, const char *label, const char *value, uint64_t v);
void prom_indexed_u64(nv_prom_writer *w, const char *name, const char *label, unsigned index, uint64_t v);
/* A value held in hundredths, printed as integer part, point and two decimals. */
void prom_x100(nv_prom_writer *w, const char *name, const char *label, const char *value, uint64_t x100);
void prom_append_plugin_sample(nv_prom_writer *w, const char *name, const char *stage, const char *id, uint64_t v);
/* HELP, TYPE, the bucket lines (bound_count bounds, then +Inf), _sum and _count. */
void prom_append_histogram(nv_prom_writer *w, const char *name, const char *help, const nv_latency_histogram &h,
                           const uint32_t *bounds, uint32_t bound_count);
