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

// After a source ran: checks that the declarations recorded before it are still the
// same objects in the same order, then freezes the ones it added with the data they
// hold. 0 with "E_DECL" at `file` when an earlier declaration was removed, replaced
// or reordered. Allocates: call under protection.
int nrc_vm_guard_records(nrc_vm *vm, const char *file, nrc_diag *diag);

}  // extern "C"
