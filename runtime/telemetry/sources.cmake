# The telemetry registry and the engine's built-in commands.
file(STRINGS ${PROJECT_SOURCE_DIR}/engine/dpi/version.h NV_RELEASE_VERSION_LINE REGEX "define NV_DPI_VERSION ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" NV_RELEASE_VERSION "${NV_RELEASE_VERSION_LINE}")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/build_stamp.cpp PROPERTIES
  COMPILE_DEFINITIONS NV_RELEASE_VERSION="${NV_RELEASE_VERSION}")
nv_runtime_layer(telemetry
  SOURCES
    api_status.cpp
    app_names.cpp
    build_stamp.cpp
    builtin_commands.cpp
    command_access.cpp
    command_reply.cpp
    commands_basic.cpp
    commands_config.cpp
    dispatch.cpp
    error_reply.cpp
    health_command.cpp
    incident_commands.cpp
    latency_json.cpp
    log_command.cpp
    plugin_block_commands.cpp
    plugin_blocks.cpp
    plugin_commands.cpp
    plugin_summary.cpp
    registration.cpp
    registry.cpp
    runtime_status_commands.cpp
    services.cpp
    status_commands.cpp
    subscriber_commands.cpp
  DEPENDS base config devices plugin flowlog capture stats)
