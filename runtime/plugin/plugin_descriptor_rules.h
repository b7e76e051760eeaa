#pragma once

#include <cstddef>

#include "nv/nv_plugin.h"

/* The version check: a descriptor of size bytes with the SDK and ABI versions this runtime
 * speaks; 0, or -1 after its message. */
int plugin_descriptor_version_check(const nv_plugin *descriptor, size_t size, const char *label);
