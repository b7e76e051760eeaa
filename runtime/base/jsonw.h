#pragma once

/*
 * Bounded JSON text writer over a caller's buffer, under every flow-record rendering. The
 * text stays terminated after every append. An append that does not fit sets `overflow` and
 * keeps what fits (a formatted append is cut at capacity - 1); renderers that must not emit
 * a cut member remember `len` before a member and roll back to it.
 */

#include <cstddef>
#include <cstdint>

struct jsonw {
    char *buf;
    size_t cap;
    size_t len;
    bool overflow;
};

/* Starts an empty text in buf (cap bytes; cap 0 makes every append overflow). */
void jsonw_init(jsonw *w, char *buf, size_t cap);

void jsonw_appendf(jsonw *w, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* A double quote, the bytes escaped for a JSON string, a double quote. Ill-formed UTF-8 is
 * written as U+FFFD so every line stays valid JSON. When the string does not fit, the whole
 * escapes and characters that fit are kept. */
void jsonw_append_escaped_bytes(jsonw *w, const void *bytes, size_t length);

/* The terminated text up to its terminator, or at most max_length bytes of it. */
void jsonw_append_escaped_text(jsonw *w, const char *text, size_t max_length);

void jsonw_append_raw(jsonw *w, const char *text);
void jsonw_append_raw_bytes(jsonw *w, const char *bytes, size_t length);

/* Decimal numbers, without going through a format string. */
void jsonw_append_u64(jsonw *w, uint64_t value);
void jsonw_append_i64(jsonw *w, int64_t value);

/* Lower-case hex of the bytes in double quotes. */
void jsonw_append_hex(jsonw *w, const void *bytes, size_t length);

/* Drops everything after `length` (a rollback point taken earlier). */
void jsonw_truncate(jsonw *w, size_t length);
