#include "flow/carryover_names.h"

#include "nv/nv_plugin_runtime.h"

namespace carryover {

int walk_app_names(nv_app_registry_iter_fn fn, void *context) {
    if (nv_app_registry_current_thread_has_reader_internal()) return nv_app_registry_iter_copy(fn, context) == 0 ? 0 : -1;
    if (nv_plugin_runtime_app_registry_control_begin() != 0) return -1;
    const int result = nv_app_registry_iter_copy(fn, context);
    nv_plugin_runtime_app_registry_control_end();
    return result == 0 ? 0 : -1;
}

} /* namespace carryover */
