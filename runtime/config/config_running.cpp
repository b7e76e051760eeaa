#include "nv/nv_config.h"

nv_config g_config;
char g_running_version[NV_CONFIG_VERSION_LEN];
