# Reader epochs, the reclaim queue, the plug-in host and the application registry. Releasing a flow's subscriber binding
# goes upward into capture.
nv_runtime_layer(plugin
  SOURCES
    app_names.cpp
    app_registry_producer.cpp
    app_registry_readers.cpp
    config_transactions.cpp
    dependency_graph.cpp
    dispatch_image.cpp
    event_routes.cpp
    field_catalog.cpp
    field_publish_buffer.cpp
    field_publish_group.cpp
    field_publish_named_groups.cpp
    field_publish_scalar.cpp
    field_demand.cpp
    field_publish_slots.cpp
    field_store_read.cpp
    field_store_write.cpp
    flow_state_dispatch.cpp
    flow_buffers.cpp
    flow_ref_read.cpp
    flow_ref_set.cpp
    flow_state_refs.cpp
    flow_verdicts.cpp
    flow_client_direction.cpp
    l4_classifier.cpp
    non_ip_view.cpp
    nvsg_load_failures.cpp
    packet_buffers.cpp
    packet_events.cpp
    plugin_activate.cpp
    plugin_activation.cpp
    plugin_bundle_load.cpp
    plugin_config_update.cpp
    plugin_descriptor_rules.cpp
    plugin_discovery.cpp
    plugin_elf_image.cpp
    plugin_entry_activation.cpp
    plugin_file_checks.cpp
    plugin_flow_state_slots.cpp
    plugin_hash_manifest.cpp
    plugin_image_source.cpp
    plugin_load.cpp
    plugin_loaded_image.cpp
    plugin_macho_image.cpp
    plugin_reconcile.cpp
    plugin_relationships.cpp
    plugin_registry.cpp
    plugin_sha256.cpp
    plugin_stats.cpp
    plugin_switches.cpp
    plugin_workers.cpp
    reader_epoch.cpp
    reclaim_queue.cpp
    runtime_cleanup.cpp
    runtime_control_commands.cpp
    runtime_locks.cpp
    runtime_metrics.cpp
    runtime_scopes.cpp
    runtime_statistics_start.cpp
    runtime_telemetry_start.cpp
    runtime_violation.cpp
    stage_dispatch.cpp
    state_pools.cpp
  DEPENDS base shim flow config packet devices capture stats metrics telemetry rules)
# The loader reads the trust mode and the install folder from config, which brings config into
# the cycle of layers that call each other; a third pass over the cycle lets a program that needs
# little of it (a loader alone) resolve config's calls into flow.
set_property(TARGET nv-rt-plugin PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
