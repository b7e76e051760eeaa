/*
 * One scrape: the engine families, the field catalogue, the state pools, signature load
 * failures, the plug-ins' own samples and the registered callbacks, in that order, inside the
 * metrics reader so every plug-in section reads one image. Nothing is allocated for the text.
 */
#include <climits>

#include "metrics/engine_metrics.h"
#include "metrics/prom_emit_registry.h"
#include "nv/nv_errno.h"
#include "nv/nv_field_catalog.h"
#include "nv/nv_nvsg_load_failure.h"
#include "nv/nv_plugin_runtime.h"

int nv_prometheus_render(char *buffer, size_t size, const nv_incident_recorder *recorder, size_t *out_len) {
    if (out_len == nullptr) return NV_EINVAL;
    *out_len = 0;
    if (buffer == nullptr || size < 2 || size > static_cast<size_t>(INT32_MAX)) return NV_EINVAL;
    buffer[0] = '\0';
    static nv_prom_writer w;
    prom_writer_init(&w, buffer, 0, static_cast<int32_t>(size), nullptr);

    const bool in_metrics = nv_plugin_runtime_metrics_begin() == 0;
    engine_metrics_render(&w, recorder, in_metrics);

    prom_writer_init(&w, buffer, w.length, w.capacity, "runtime-field-catalog");
    nv_runtime_emit_field_catalog_prometheus_metrics(&w);

    engine_metrics_render_state_pools(&w);

    prom_writer_init(&w, buffer, w.length, w.capacity, "engine-nvsg-load-failures");
    nv_nvsg_load_failure_prometheus_emit_engine_internal(&w);

    prom_writer_init(&w, buffer, w.length, w.capacity, nullptr);
    if (in_metrics) nv_plugin_runtime_emit_prometheus(&w);

    prom_writer_init(&w, buffer, w.length, w.capacity, nullptr);
    prom_run_emit_callbacks(&w);
    if (in_metrics) nv_plugin_runtime_metrics_end();

    *out_len = static_cast<size_t>(w.length);
    return static_cast<size_t>(w.length) < size - 1 ? 0 : NV_EMSGSIZE;
}
