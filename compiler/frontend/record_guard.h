// What a source may no longer touch once the preludes are installed and once it has
// run: the preludes' classes and modules, and the declarations of earlier sources.
#pragma once

#include <mruby.h>

#include "frontend/diag.h"

struct nrc_vm;

extern "C" {

// Seals the method tables of Nrc and of every class and module inside it, so a
// source can neither replace a prelude check nor reopen a prelude class. Allocates:
// call under protection. Repeating it is harmless.
void nrc_vm_seal_prelude(mrb_state *mrb);

// After the source `file` ran: checks that the declarations recorded before it are
// still the same objects in the same order, that Nrc's own variables hold the objects
// the preludes left there, that no other source's language directive changed, and
// that each declaration it added carries positions made while it ran; then freezes
// the declarations it added with the data they hold. 0 with "E_DECL" at `file` when
// a check fails. Allocates: call under protection.
int nrc_vm_guard_records(nrc_vm *vm, const char *file, nrc_diag *diag);

// Freezes a position Nrc.__location made and keeps it as made while the current
// source runs; the guard accepts no other position on a declaration.
void nrc_vm_keep_location(mrb_state *mrb, mrb_value location);

}  // extern "C"
