// The compiler's state inside the interpreter that no source may rewrite: Nrc's own
// variables, the language directives of other sources, and the positions the
// declarations carry. Checked by the record guard after every source.
#pragma once

#include <mruby.h>

struct nrc_vm;

extern "C" {

// Takes Nrc's variables as the preludes left them (once, before the first source
// runs) and freezes the field catalogue. Allocates: call under protection.
void nrc_vm_keep_state(nrc_vm *vm, mrb_value nrc);

// 1 when every kept variable of Nrc still holds the same object.
int nrc_vm_state_intact(nrc_vm *vm, mrb_value nrc);

// 1 when the directives of files other than `file` are as the last source left them
// and every directive names a version the directive accepts; then keeps a copy for
// the next source. Allocates: call under protection.
int nrc_vm_languages_intact(nrc_vm *vm, mrb_value nrc, const char *file);

// 1 when the position of each declaration in `records` from index `from` on, and the
// positions it keeps of its properties, were made by Nrc.__location while the current
// source ran.
int nrc_vm_positions_made(nrc_vm *vm, mrb_value records, mrb_int from);

// Forgets the positions made while the current source ran (its declarations are frozen).
void nrc_vm_locations_reset(nrc_vm *vm);

}  // extern "C"
