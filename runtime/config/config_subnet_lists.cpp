#include "config/config_build.h"
#include "nv/nv_config.h"

void nv_config_cleanup_direction(nv_config *config) {
    if (config != nullptr) free_local_subnets(&config->direction);
}
