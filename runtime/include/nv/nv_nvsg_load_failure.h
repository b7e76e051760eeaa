/* Why signature bundles failed to load: one counter per reason of a fixed table, rendered as
 * the counter family nvsg_bundle_load_failures_total. Reasons are bytes with a length. */
#ifndef NV_NVSG_LOAD_FAILURE_H
#define NV_NVSG_LOAD_FAILURE_H

#include <stddef.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct nv_prom_writer;

NV_API int nv_nvsg_load_failure_reason_is_known_engine_internal(const char *reason, size_t length);
/* Preconditions: a known reason (and for the producer form, the live producer capability). */
NV_API void nv_nvsg_load_failure_record_engine_internal(const char *reason, size_t length);
NV_API void nv_nvsg_load_failure_record_internal(const void *capability, const char *reason, size_t length);
NV_API void nv_nvsg_load_failure_prometheus_emit_engine_internal(struct nv_prom_writer *writer);

NV_EXTERN_C_END

#endif
