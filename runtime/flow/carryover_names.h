#pragma once

/* Application names for carry-over: walks the application registry under the calling
 * thread's own reader, or else under the plug-in runtime's control reader. */

#include "nv/nv_app_registry.h"

namespace carryover {

/* 0 after the walk; -1 when no reader could be had. */
int walk_app_names(nv_app_registry_iter_fn fn, void *context);

} /* namespace carryover */
