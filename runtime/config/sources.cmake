# Strict JSONC, the configuration document, plug-in folders, plug-in configuration sources, the
# running configuration and port hooks.
nv_runtime_layer(config
  SOURCES
    app_conf.cpp
    config_backend_id.cpp
    config_candidate.cpp
    config_carryover.cpp
    config_defaults.cpp
    config_diag.cpp
    config_direction.cpp
    config_dump.cpp
    config_engine_keys.cpp
    config_file.cpp
    config_flow_table.cpp
    config_history_dir.cpp
    config_key_readers.cpp
    config_keys.cpp
    config_load.cpp
    config_reload.cpp
    config_running.cpp
    config_subnet_lists.cpp
    config_version.cpp
    config_workers.cpp
    deployment_mode.cpp
    jsonc_member_at.cpp
    jsonc_parser.cpp
    jsonc_text_passes.cpp
    plugin_config_sources.cpp
    plugin_folders.cpp
    plugin_schema.cpp
    port_hooks.cpp
    running_config.cpp
    startup_latched.cpp
    validate_json_tree.cpp
  DEPENDS base shim flow
  LINK OpenSSL::Crypto)
