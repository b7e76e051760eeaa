#include "config/config_build.h"
#include "nv/nv_config.h"

namespace {
nv_config built_in_defaults() {
    nv_config config;
    nv_config_set_defaults(&config);
    return config;
}
} /* namespace */

/* The built-in defaults, not loaded, until a configuration is installed. */
nv_config g_config = built_in_defaults();
char g_running_version[NV_CONFIG_VERSION_LEN];
