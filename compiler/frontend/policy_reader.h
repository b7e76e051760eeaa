// The context of one protected policy step and the readers of single interpreter
// values. Readers copy into the context's arena and raise TypeError (RuntimeError
// when the arena is exhausted) on a bad value; the protected step turns that into
// "E_DECL" at the context's current position. Readers never move the position
// themselves: the declaration readers say when it moves.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mruby.h>

#include "frontend/diag.h"
#include "frontend/ir_arena.h"
#include "frontend/policy_types.h"

struct policy_reader {
    mrb_state *mrb;
    nrc_ir *arena;  // the IR's (collection), a temporary one (refusal), none (presence)
    const char *file;
    uint32_t line;
    uint32_t column;
    // The file text of the last position read: positions of one source repeat it, so
    // it is copied into the arena once per run of equal names.
    const char *last_file;
    size_t last_file_length;
    // One result slot per operation.
    bool policy_mode;       // installation
    bool found;             // presence test
    const char *kind_name;  // refusal
};

// A fresh context at `file` 1:1.
policy_reader nrc_policy_reader(mrb_state *mrb, nrc_ir *arena, const char *file);

// Runs `step` under mrb_protect_error. 1 on success; otherwise clears `diag`, records
// "E_DECL" with the exception's message at the current position, clears the
// interpreter's error state and returns 0.
int nrc_policy_protect(policy_reader *r, mrb_value (*step)(mrb_state *, void *), void *data,
                       nrc_diag *diag);

// Makes `pos` the current position.
void nrc_policy_move(policy_reader *r, nrc_policy_pos pos);

// An arena text: a String without NUL bytes (or a Symbol's name when `symbols`).
const char *nrc_policy_text(policy_reader *r, mrb_value v, bool symbols);
// A position Array [file, line, column] with line and column in 1..2^32-1.
nrc_policy_pos nrc_policy_position(policy_reader *r, mrb_value v);
// The position @positions holds for `property`, else `fallback`.
nrc_policy_pos nrc_policy_property_pos(policy_reader *r, mrb_value positions, const char *property,
                                       nrc_policy_pos fallback);
// A deferred condition [Proc, position] or nil (absent).
nrc_policy_where nrc_policy_block(policy_reader *r, mrb_value v);
// An Array of Strings; an empty Array gives count 0 and null.
const char **nrc_policy_strings(policy_reader *r, mrb_value v, uint64_t *count);
// Checks every key of `hash` against `names` before any value is read: non-Symbol
// keys and names outside the list raise.
void nrc_policy_check_keys(policy_reader *r, mrb_value hash, const char *const *names,
                           size_t count);
// The integer and boolean rules shared by every kind.
int64_t nrc_policy_integer(policy_reader *r, mrb_value v);
bool nrc_policy_boolean(policy_reader *r, mrb_value v);

// Attribute lookup by property name: true when the key is present, with its value
// (which may be nil) in *value.
bool nrc_policy_attr(policy_reader *r, mrb_value attributes, const char *property,
                     mrb_value *value);
// A zeroed arena allocation of `count` items (null for 0); raises RuntimeError
// "cannot allocate policy source IR" when it fails.
void *nrc_policy_alloc(policy_reader *r, size_t count, size_t size);
