# Statistics: the per-worker counters, input health, process and CPU load, the periodic line
# and dump, detectors and incidents. Aggregation reads the flow table, the plug-ins (the DHCP
# and DNS blocks), the flow log and the capture shim.
nv_runtime_layer(stats
  SOURCES
    bringup_tracker.cpp
    detector_settings.cpp
    incident_recorder.cpp
    process_load.cpp
    stats_aggregate.cpp
    stats_input.cpp
    stats_report.cpp
  DEPENDS base shim flow plugin flowlog)
