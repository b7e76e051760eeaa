// The compiler's one-error diagnostic record and its printer.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Owned by the caller (usually a driver's stack frame) and passed down by pointer;
// every routine that takes one also accepts null, meaning "do not report".
// Zero-initialised means empty. Clear it before it goes out of scope.
typedef struct nrc_diag {
    char *file;          // private copy, may be null (prints as "<input>")
    char *message;       // private copy, NUL-terminated, may hold NUL bytes inside
    const char *code;    // borrowed static text, never copied or freed; may be null
    uint32_t line;       // 1-based; every set stores at least 1
    uint32_t column;     // 1-based; every set stores at least 1
    size_t message_len;  // bytes in message; 0 when the copy failed
} nrc_diag;

nrc_diag *nrc_diag_clear(nrc_diag *diag);

// Overwrites whatever the record held; "first error wins" is the callers' rule
// (see nrc_diag_has_error).
void nrc_diag_set_n(nrc_diag *diag, const char *file, uint32_t line, uint32_t column,
                    const char *code, const char *message, size_t length);
void nrc_diag_set(nrc_diag *diag, const char *file, uint32_t line, uint32_t column,
                  const char *code, const char *message);

// Writes "<file>:<line>:<column>: error[<code>]: <message>\n" and flushes.
// Returns the bytes written, or -1 with errno set.
int nrc_diag_print(FILE *stream, const nrc_diag *diag);

#ifdef __cplusplus
}

// True when the record already holds an error, so a later report must leave it alone.
inline bool nrc_diag_has_error(const nrc_diag *diag) { return diag && diag->message; }
#endif
