# Statistics: the per-worker counters, input health, process and CPU load, the periodic line
# and dump, detectors and incidents. Aggregation reads the flow table, the plug-ins (the DHCP
# and DNS blocks), the flow log and the capture shim.
nv_runtime_layer(stats
  SOURCES
    bringup_tracker.cpp
    detector_settings.cpp
    detectors.cpp
    incident_recorder.cpp
    linear_regression.cpp
    module_blocks.cpp
    process_load.cpp
    stats_aggregate.cpp
    stats_input.cpp
    stats_report.cpp
    welford.cpp
  DEPENDS base shim flow plugin flowlog)
