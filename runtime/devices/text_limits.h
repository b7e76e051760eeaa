#pragma once

/* Bounded copies of names and vendor texts that never end inside a UTF-8 character. */

#include <cstddef>

/* The length of text's first max bytes (text is length bytes long), shortened so it does
 * not end with an incomplete multi-byte character. */
size_t utf8_whole_prefix(const char *text, size_t length, size_t max);

/* Copies at most max bytes of text, cut back to a whole character, into out (max + 1 bytes),
 * NUL-terminated; empty when the kept bytes are not well-formed UTF-8. null copies as empty. */
void copy_limited_utf8(char *out, const char *text, size_t max);
