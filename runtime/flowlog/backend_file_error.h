#pragma once

#include "nv/nv_flowlog_backend.h"

/* Sets the code (0 counts as EIO) and storage flag of a failure without touching the
 * message; returns the native errno the message should describe. */
int backend_error_record(nv_backend_error *error, int errnum);

/* Formats the failure's message, cut to the record's size: paths can be longer than the
 * message holds, and a cut message is still the right report. */
void backend_error_message(nv_backend_error *error, const char *format, ...) __attribute__((format(printf, 2, 3)));
