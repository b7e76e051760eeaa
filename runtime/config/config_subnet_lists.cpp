#include <cstdlib>

#include "nv/nv_config.h"

/* The local-subnet strings and arrays come from the C allocator (strdup, posix_memalign),
 * so free() releases each of them. */
void nv_config_cleanup_direction(nv_config *config) {
    if (config == nullptr) return;
    nv_direction_config &direction = config->direction;
    if (direction.local_subnet_strs != nullptr) {
        for (unsigned i = 0; i < direction.local_subnet_count; i++) std::free(direction.local_subnet_strs[i]);
        std::free(direction.local_subnet_strs);
    }
    std::free(direction.local_subnet_networks);
    std::free(direction.local_subnet_masks);
    direction.local_subnet_strs = nullptr;
    direction.local_subnet_networks = nullptr;
    direction.local_subnet_masks = nullptr;
    direction.local_subnet_count = 0;
}
