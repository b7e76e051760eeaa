#pragma once

/*
 * The strict JSON grammar (RFC 8259) as a cursor walk over bytes: skipping whole values with a
 * bound on nesting, and decoding string bodies and escapes. Nothing here allocates, so readers
 * of untrusted text can check it before they build anything from it.
 */

#include <cstddef>
#include <cstdint>

struct json_cursor {
    const unsigned char *p;
    const unsigned char *end;
};

inline bool json_is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline void json_skip_spaces(json_cursor &c) {
    while (c.p < c.end && json_is_space(*c.p)) c.p++;
}

/* End of the number starting at p (before end), or nullptr when it does not have the JSON form.
 * What follows the number is not looked at. */
const unsigned char *json_number_end(const unsigned char *p, const unsigned char *end);

/* At an opening quote; leaves the cursor after the closing quote. False for a control
 * character, an unknown escape or a short or non-hex \u escape. */
bool json_skip_string(json_cursor &c);

/* Skips one value and leaves the cursor after it; false when the value is malformed or holds
 * more than depth_left nested containers. Surrounding spaces are not skipped. */
bool json_skip_value(json_cursor &c, int depth_left);

/* Decodes the escape whose backslash is at p (before end): the code point it stands for and
 * the bytes it spans (twelve for a surrogate pair). False for an unknown escape, a short or
 * non-hex \u escape, or a surrogate that is not part of a pair. */
bool json_decode_escape(const unsigned char *p, const unsigned char *end, uint32_t *cp, size_t *span);

/* Decodes a string body [p, end) that json_skip_string accepted (without its quotes) into
 * buffer as a terminated UTF-8 string; its length, or -1 when it holds a surrogate not in a
 * pair or does not fit in size bytes. */
int json_decode_string(const unsigned char *p, const unsigned char *end, char *buffer, size_t size);
