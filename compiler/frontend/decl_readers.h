// Readers of the values a declaration object holds. Each copies what it keeps into
// the reader's IR arena and reports a bad value by raising TypeError (RuntimeError
// for exhausted memory); declaration collection turns that into "E_DECL".
#pragma once

#include <mruby.h>

#include "frontend/decl_collect.h"

// An arena copy of `length` bytes with a NUL after them.
const char *nrc_read_copy(nrc_reader *r, const char *bytes, size_t length);
// A name text: nil gives null; a Symbol its name; a String a copy without NUL bytes.
const char *nrc_read_text(nrc_reader *r, mrb_value v);
// A location Array [file, line, column].
nrc_location nrc_read_position(nrc_reader *r, mrb_value v);
