#include <atomic>

#include "nv/nv_rt.h"

/* Set once by the engine before plug-ins are discovered; plug-ins read it from any thread. */
std::atomic<int32_t> g_deployment_mode{NV_DEPLOYMENT_MODE_INLINE};

int32_t nv_runtime_deployment_mode(void) { return g_deployment_mode.load(); }

void nv_runtime_deployment_mode_set_internal(int32_t mode) { g_deployment_mode.store(mode); }
