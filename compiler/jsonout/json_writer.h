// Every JSON text nrc prints or stores: a whole document tree (compact or indented) and
// the streaming primitives the IR writers use. One escaping and one failure discipline
// for both: the first failure is kept in the diagnostic slot at "<inspect-ir>" 1:1 and
// silences everything written after it.
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include "catalog/json_parse.h"
#include "frontend/diag.h"

#ifdef __cplusplus
extern "C" {
#endif

struct nrc_catalog;

typedef struct nrc_json_writer {
    FILE *out;
    nrc_diag *diag;  // may be null
    bool failed;     // sticky
    const struct nrc_catalog *catalog;  // may be null; only asked for text lengths
    bool normalized;
    bool source;  // empty lists print by presence
} nrc_json_writer;

// Prints the tree; no trailing newline. False at once, writing nothing, when diag already
// holds a failure.
bool nrc_inspect_json_write(FILE *out, const nrc_json_node *root, int pretty, nrc_diag *diag);

void nrc_json_raw(nrc_json_writer *writer, const char *text);
void nrc_json_string_n(nrc_json_writer *writer, const char *bytes, uint64_t length);
void nrc_json_integer(nrc_json_writer *writer, long long value);
void nrc_json_unsigned_integer(nrc_json_writer *writer, unsigned long long value);
// Writes "[" and returns true when the list has items or always is set; else "null".
bool nrc_json_array(nrc_json_writer *writer, const void *items, uint64_t count, bool always);
void nrc_json_strings(nrc_json_writer *writer, uint64_t count, const char *const *items, bool flag);
void nrc_json_ints(nrc_json_writer *writer, uint64_t count, const int64_t *items, bool flag);

#ifdef __cplusplus
}
#endif
