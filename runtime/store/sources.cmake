# The Parquet flow store: names, folders, settings, schema, columns, JSON columns, batches,
# file writing, the writer thread and registry, retention. Rows are rendered with the flow
# log's text helpers.
nv_runtime_layer(store
  SOURCES
    parquet_batch.cpp
    parquet_columns.cpp
    parquet_config.cpp
    parquet_file_write.cpp
    parquet_json.cpp
    parquet_names.cpp
    parquet_retention.cpp
    parquet_schema.cpp
    parquet_store_fs.cpp
    parquet_writer_registry.cpp
    parquet_writer_thread.cpp
  DEPENDS base flowlog rules
  LINK nv-parquet)
