# Capture input, the worker loop and subscriber bindings: the top of the packet path.
nv_runtime_layer(capture
  SOURCES
    capture_clock.cpp
    capture_pipeline.cpp
    engine_control.cpp
    live_reload.cpp
    flow_table_setup.cpp
    flow_timeouts.cpp
    inline_flow_table.cpp
    pcap_control.cpp
    pcap_lifecycle.cpp
    pcap_live.cpp
    pcap_replay.cpp
    pcap_settings.cpp
    pcap_sources.cpp
    pcap_stream.cpp
    subscriber_binding.cpp
    subscriber_references.cpp
    worker_loop.cpp
  DEPENDS base shim config flow plugin flowlog stats
  LINK PkgConfig::PCAP)
