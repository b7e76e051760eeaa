#pragma once

/* TOON text values: bare when a reader cannot mistake them, else quoted and escaped. */

#include <cstddef>
#include <string>

/* Whether the text (already well-formed UTF-8) must be quoted: empty; true, false or null;
 * reads as a number; starts with '-' or '#'; holds a byte up to 0x20, one of "\",:[\\]{}", or
 * a Unicode space or line separator. */
bool toon_needs_quotes(const char *text, size_t length);

/* Appends the text (up to its terminator, at most max_length bytes, ill-formed UTF-8 repaired
 * to U+FFFD) bare or quoted; force always quotes. */
void toon_append_string(std::string &out, const char *text, size_t max_length, bool force);
