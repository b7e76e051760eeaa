nv_runtime_layer(stats
  SOURCES
    stats_input.cpp
  DEPENDS base)
