/*
 * Prometheus text (exposition format 0.0.4): the writer plug-ins and runtime sections emit
 * through, the registry of emit callbacks, and the rendering of the whole metrics page.
 */
#ifndef NV_PROM_H
#define NV_PROM_H

#include <stddef.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct nv_prom_writer;
struct nv_incident_recorder;

typedef struct nv_prom_label {
    const char *name;
    const char *value;
} nv_prom_label;

typedef void (*nv_prom_emit_cb)(struct nv_prom_writer *writer, void *user_data);

/* HELP and TYPE lines are written once per rendering section; a null help text is empty and a
 * missing or empty type word writes no TYPE line. Every emitter ignores a null writer. */
NV_API void nv_prom_emit_help(struct nv_prom_writer *writer, const char *name, const char *help);
NV_API void nv_prom_emit_type(struct nv_prom_writer *writer, const char *name, const char *type);
/* One sample with a ready-made label text (null or empty for none). */
NV_API void nv_prom_emit_gauge(struct nv_prom_writer *writer, const char *name, const char *labels, double value);
NV_API void nv_prom_emit_counter(struct nv_prom_writer *writer, const char *name, const char *labels, double value);
/* One sample from label pairs; pairs without a name are skipped. */
NV_API void nv_prom_emit_gauge_labels(struct nv_prom_writer *writer, const char *name, const nv_prom_label *labels,
                                      uint32_t count, double value);
NV_API void nv_prom_emit_counter_labels(struct nv_prom_writer *writer, const char *name, const nv_prom_label *labels,
                                        uint32_t count, double value);

/* 0, or -1 for a missing or too long owner (31 bytes at most), a duplicate owner or a full
 * registry (128 owners). */
NV_API int nv_runtime_register_prometheus_emit_cb(const char *owner, nv_prom_emit_cb callback, void *user_data);
/* 0, also when the owner has no callback; -1 when the registry lock cannot be taken. */
NV_API int nv_runtime_unregister_prometheus_emit_cb(const char *owner);

/* Renders every metric into buffer (size 2 to 2147483647 bytes, NUL-terminated). Returns 0,
 * NV_EINVAL, or NV_EMSGSIZE when the text reached the end of the buffer and may be cut; these
 * two are positive. *out_len receives the text length. Renderings must not overlap. */
NV_API int nv_prometheus_render(char *buffer, size_t size, const struct nv_incident_recorder *recorder,
                                size_t *out_len);

NV_EXTERN_C_END

#endif
