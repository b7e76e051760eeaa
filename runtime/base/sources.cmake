# Process basics every other folder may use; calls nothing of the runtime.
nv_runtime_layer(base
  SOURCES
    errno_map.cpp
    json_scan.cpp
    jsonw.cpp
    log_line.cpp
    posix_acl.cpp
    spinlock.cpp
    systemd_notify.cpp
    utf8.cpp)
