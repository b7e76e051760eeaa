nv_runtime_layer(stats
  SOURCES
    detector_settings.cpp
    incident_recorder.cpp
    stats_input.cpp
    stats_summary.cpp
  DEPENDS base)
