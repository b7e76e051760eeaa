#pragma once

#include "nv/nv_flowlog_backend.h"

/* Sets the code (0 counts as EIO) and storage flag of a failure without touching the
 * message; returns the native errno the message should describe. */
int backend_error_record(nv_backend_error *error, int errnum);
