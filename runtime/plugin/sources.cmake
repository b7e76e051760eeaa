# Reader epochs, the reclaim queue, the plug-in host and the application registry. Releasing a flow's subscriber binding
# goes upward into capture.
nv_runtime_layer(plugin
  SOURCES
    app_names.cpp
    app_registry_producer.cpp
    app_registry_readers.cpp
    dispatch_bringup.cpp
    event_routes.cpp
    field_catalog.cpp
    field_store_read.cpp
    flow_client_direction.cpp
    nvsg_load_failures.cpp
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
