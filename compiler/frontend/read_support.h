// Small steps the declaration readers share. They inspect interpreter values without
// running any NorRuby code, and raise the readers' messages like the readers do.
#pragma once

#include <stddef.h>

#include <mruby.h>
#include <mruby/array.h>

#include "frontend/decl_collect.h"

namespace nrc::read {

// Integers (inline or boxed), Floats, Symbols, true, false and nil: values that carry
// no instance variables. A boxed Integer is a heap object to the interpreter, but it is
// a plain number to a declaration.
inline bool scalar_p(mrb_value v) { return mrb_immediate_p(v) || mrb_integer_p(v) || mrb_float_p(v); }

// The instance variable `name` of an object; nil for scalars and for values that
// hold none (Strings, Arrays).
mrb_value ivar(mrb_state *mrb, mrb_value v, const char *name);

// Element `i` of an Array that must still be an Array at least `i + 1` long; the
// check runs again at each element so a container that changed is never indexed
// past its end. Raises "invalid declaration record".
inline mrb_value element(mrb_state *mrb, mrb_value array, mrb_int i) {
    if (!mrb_array_p(array) || RARRAY_LEN(array) <= i) mrb_raise(mrb, E_TYPE_ERROR, "invalid declaration record");
    return RARRAY_PTR(array)[i];
}

// Arena memory for `count` items of `size` bytes, or RuntimeError "cannot allocate
// source IR". A count of 0 gives null.
void *alloc(nrc_reader *r, size_t count, size_t size);

template <typename T>
T *alloc_array(nrc_reader *r, size_t count) {
    return static_cast<T *>(alloc(r, count, sizeof(T)));
}

struct hash_pair {
    mrb_value key;
    mrb_value value;
};

// The entries of a Hash in its own (insertion) order, copied into the arena before
// any is read, so no reading step runs inside the Hash's iteration. Raises "invalid
// declaration record" if the entry count disagrees with the Hash's size.
hash_pair *hash_pairs(nrc_reader *r, mrb_value hash, size_t *count);

}  // namespace nrc::read
