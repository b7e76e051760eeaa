# Reader epochs, the reclaim queue and the plug-in host. Releasing a flow's subscriber binding
# goes upward into capture.
nv_runtime_layer(plugin
  SOURCES
    app_registry_readers_seam.cpp
    dispatch_bringup.cpp
    event_routes.cpp
    field_catalog.cpp
    field_store_read.cpp
    flow_client_direction.cpp
    packet_buffers.cpp
    packet_events.cpp
    reader_epoch.cpp
    reclaim_queue.cpp
    runtime_control_commands.cpp
    runtime_locks.cpp
    runtime_scopes.cpp
    runtime_seams.cpp
    runtime_violation.cpp
  DEPENDS base shim flow capture)
