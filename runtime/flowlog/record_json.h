#pragma once

/* The record as one JSON object, as the JSON-lines back end writes it. */

#include <cstdio>

#include "nv/nv_flowlog_record.h"

/* Writes the object to stream, compact (one line) or pretty (one member per line), ending
 * with a line feed. Returns the bytes written, or -1 when the stream refused a write (or an
 * argument is null). Text values are never cut. */
long flowlog_write_record_json(FILE *stream, const nv_flowlog_record *record, const nv_flowlog_names *names,
                               bool pretty);
