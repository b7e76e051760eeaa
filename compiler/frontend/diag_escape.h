// Messages that come from NorRuby code (a raised exception's text) are the source's
// own bytes: escaped before they reach a diagnostic, so they can neither start a
// second diagnostic line nor drive the terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/diag.h"

// nrc_diag_set_n with the message's control characters (C0, DEL, C1) written as
// \n, \t, \r, \e or \xNN and invalid UTF-8 bytes as \xNN; everything else is kept.
void nrc_diag_set_escaped(nrc_diag *diag, const char *file, uint32_t line, uint32_t column,
                          const char *code, const char *message, size_t length);
