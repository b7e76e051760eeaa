// The protected step both declaration collectors read under: any exception raised,
// or left pending, becomes "E_DECL" with the exception's message at the reader's
// position as it stands when the step stopped, and the interpreter's error state is
// cleared so the VM can be closed or reused.
#pragma once

#include <mruby.h>
#include <mruby/error.h>
#include <mruby/string.h>

#include "frontend/diag.h"
#include "frontend/diag_escape.h"
#include "frontend/mruby_compat.h"
#include "frontend/vm_bounds.h"

// `Reader` has `mrb`, `file`, `line` and `column`. `fallback` is the message for an
// exception that carries no message String. An error already in `diag` is kept. A
// bound of the interpreter reached during the step reports as its own "E579".
template <typename Reader>
int nrc_run_protected(Reader *r, mrb_protect_error_func *body, void *ud, const char *fallback, nrc_diag *diag) {
    mrb_state *mrb = r->mrb;
    int ai = mrb_gc_arena_save(mrb);
    mrb_bool failed = FALSE;
    mrb_value result = mrb_protect_error(mrb, body, ud, &failed);
    if (!failed && !mrb->exc) {
        mrb_gc_arena_restore(mrb, ai);
        return 1;
    }
    mrb_value exc = failed ? result : mrb_obj_value(mrb->exc);
    mrb_value mesg = nrc::mrb::exception_message(mrb, exc);
    if (!nrc_diag_has_error(diag) && !nrc_vm_report_bound(mrb, exc, r->file, diag)) {
        if (mrb_string_p(mesg))
            nrc_diag_set_escaped(diag, r->file, r->line, r->column, "E_DECL", RSTRING_PTR(mesg),
                                 static_cast<size_t>(RSTRING_LEN(mesg)));
        else
            nrc_diag_set(diag, r->file, r->line, r->column, "E_DECL", fallback);
    }
    nrc::mrb::clear_error(mrb);
    mrb_gc_arena_restore(mrb, ai);
    return 0;
}
