# History queries over the Parquet store.
nv_runtime_layer(history
  SOURCES
    history_cache.cpp
    history_file_reader.cpp
    history_filter.cpp
    history_flows.cpp
    history_keys.cpp
    history_match.cpp
    history_result.cpp
    history_status.cpp
    history_usage.cpp
  DEPENDS base store)
