/*
 * The plug-in runtime's process-wide locks; runtime_readers.h states their order.
 */
#include "runtime_readers.h"

std::mutex g_runtime_reader_registration_lock;
std::mutex g_runtime_lifecycle_reader_lock;
std::mutex g_runtime_control_reader_lock;
std::mutex g_runtime_metrics_reader_lock;
std::mutex g_runtime_config_update_lock;
std::mutex g_runtime_publisher_lock;
std::mutex g_runtime_thread_lifecycle_lock;
