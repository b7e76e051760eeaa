// Publishes a complete file so that readers of the target see the old file or the whole
// new one, and the new content and its name survive a crash once the call returns.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "frontend/diag.h"

extern "C" {

bool nrc_atomicfile_write(const char *path, const void *data, size_t size, mode_t mode, nrc_diag *diag);

}  // extern "C"
