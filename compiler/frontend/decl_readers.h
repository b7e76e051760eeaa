// Readers of the values a declaration object holds. Each copies what it keeps into
// the reader's IR arena (nothing points back into interpreter memory except a
// captured block's proc) and reports a bad value by raising TypeError (RuntimeError
// for exhausted memory); declaration collection turns that into "E_DECL" at the
// reader's current position. They must run inside that protected step.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mruby.h>

#include "frontend/decl_collect.h"
#include "frontend/decl_values.h"
#include "frontend/kv_expr.h"
#include "frontend/literal.h"

// An arena copy of `length` bytes with a NUL after them.
const char *nrc_read_copy(nrc_reader *r, const char *bytes, size_t length);
// A name text: nil gives null; a Symbol its name; a String a copy without NUL bytes.
const char *nrc_read_text(nrc_reader *r, mrb_value v);
// Like nrc_read_text, but a String may hold NUL bytes; its byte length goes to
// `length`, which nil leaves unchanged.
const char *nrc_read_exact_text(nrc_reader *r, mrb_value v, size_t *length);
// An Array of Strings; nil gives the empty list.
nrc_text_list nrc_read_strings(nrc_reader *r, mrb_value v);
// A location Array [file, line, column].
nrc_location nrc_read_position(nrc_reader *r, mrb_value v);
// A captured block [proc, location]; nil gives a reference that is not present.
nrc_block_ref nrc_read_block(nrc_reader *r, mrb_value v);
// Arbitrary nested data (nil, booleans, numbers, Strings, Arrays, Hashes).
nrc_literal nrc_read_literal(nrc_reader *r, mrb_value v);
// A selector list. Every selector carries the position `decl`'s @positions holds
// under `attribute`, else the reader's current position.
nrc_selector_list nrc_read_selectors(nrc_reader *r, mrb_value v, mrb_value decl, const char *attribute);
// The text lists under two keys of `attributes`, with whether each key is present.
nrc_replacement nrc_read_replacement(nrc_reader *r, mrb_value attributes, const char *replaces_key,
                                     const char *except_key);
// A KV type: nil, a Symbol, or an object with @name and @width.
nrc_kv_type nrc_read_kv_type(nrc_reader *r, mrb_value v);
// The value under the Symbol `key` of an attributes Hash; nil when missing.
mrb_value nrc_read_attr(nrc_reader *r, mrb_value attributes, const char *key);
// Scalar attributes: nil reads 0 (false).
int64_t nrc_read_integer(nrc_reader *r, mrb_value v);
uint8_t nrc_read_boolean(nrc_reader *r, mrb_value v);

// A KV value expression; a KV read is accepted only when `allow_kv_read` is set.
nrc_expr nrc_read_expression(nrc_reader *r, mrb_value v, bool allow_kv_read);
// An operation Array [name, table, key Hash, value, ttl, location].
nrc_kv_op nrc_read_operation(nrc_reader *r, mrb_value v);
// An Array of operations; nil gives the empty list.
nrc_kv_op_list nrc_read_operations(nrc_reader *r, mrb_value v);
