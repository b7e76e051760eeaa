# Flow records, the logger and its back ends. Records carry the subscriber binding (capture),
# and the registry lists the Parquet back end, which writes through the store. The SQLite back
# end links the system's libsqlite3; the NATS back end publishes through Debian's NATS C client
# (built with OpenSSL), optionally as LZ4 frames.
find_package(SQLite3 REQUIRED)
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
    named_fields_json.cpp
    policy_names_json.cpp
    record_json.cpp
    record_text.cpp
    backends/backend_json.cpp
    backends/backend_parquet.cpp
    backends/backend_sqlite.cpp
    backends/backend_stdout.cpp
    backends/csv_backend.cpp
    backends/file_backend_config.cpp
    backends/file_stream.cpp
    backends/nats_backend.cpp
    backends/nats_config.cpp
    backends/nats_link.cpp
    backends/nats_protobuf.cpp
    backends/row_text.cpp
    backends/sqlite_config.cpp
    backends/sqlite_flat.cpp
    backends/sqlite_normalized_schema.cpp
    backends/sqlite_normalized_writer.cpp
    backends/sqlite_retention.cpp
    backends/toon_backend.cpp
    backends/toon_text.cpp
  DEPENDS base shim devices flow plugin capture store
  LINK SQLite::SQLite3 PkgConfig::NATS PkgConfig::LZ4)
