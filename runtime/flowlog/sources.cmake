# Flow records, the logger and its back ends. Records carry the subscriber binding (capture),
# and the registry lists the Parquet back end, which writes through the store.
# The NATS back end publishes through Debian's NATS C client (built with OpenSSL), optionally
# as LZ4 frames.
pkg_check_modules(NATS REQUIRED IMPORTED_TARGET libnats)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
nv_runtime_layer(flowlog
  SOURCES
    backend_file_error.cpp
    backend_instance.cpp
    backend_registry.cpp
    backend_rotate.cpp
    field_groups.cpp
    field_json_key.cpp
    field_value_text.cpp
    flowlog_clock.cpp
    flowlog_config.cpp
    flowlog_enqueue.cpp
    flowlog_failures.cpp
    flowlog_logger.cpp
    flowlog_names.cpp
    flowlog_record_build.cpp
    flowlog_thread.cpp
    jsonw.cpp
    named_fields_json.cpp
    policy_names_json.cpp
    record_json.cpp
    record_text.cpp
    backends/backend_json.cpp
    backends/csv_backend.cpp
    backends/nats_backend.cpp
    backends/nats_config.cpp
    backends/nats_link.cpp
    backends/nats_protobuf.cpp
    backends/row_text.cpp
    backends/toon_backend.cpp
    backends/toon_text.cpp
    backends/backend_parquet.cpp
    backends/backend_stdout.cpp
    backends/file_backend_config.cpp
  DEPENDS base shim flow plugin capture store
  LINK PkgConfig::NATS PkgConfig::LZ4)
