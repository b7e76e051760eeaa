# The Prometheus writer plug-ins and runtime sections emit through, the emit-callback registry,
# and the engine's metrics page, which reads every other folder.
nv_runtime_layer(metrics
  SOURCES
    engine_metrics.cpp
    engine_metrics_format.cpp
    prom_emit_registry.cpp
    prom_writer.cpp
    prometheus_render.cpp
  DEPENDS base shim flow plugin stats flowlog store capture)
