# The subscriber directory, the OUI registry, flow enrichment and the engine's own identity.
nv_runtime_layer(devices
  SOURCES
    device_label.cpp
    host_addresses.cpp
    local_identity.cpp
    oui_table.cpp
    subscriber_directory.cpp
    subscriber_edit.cpp
    subscriber_enrichment.cpp
    subscriber_maintenance.cpp
    subscriber_pools.cpp
    subscriber_queries.cpp
    text_limits.cpp
  DEPENDS base shim flow)
