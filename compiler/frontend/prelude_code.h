// Which code is the preludes' own, and which Nrc::Error exceptions they raised. A
// compiler code in a diagnostic is believed only when prelude code asked for it: a
// source can make an Nrc::Error, or call Nrc.fail itself, but its code then reports
// as an ordinary Ruby failure.
#pragma once

#include <cstddef>

#include <mruby.h>

struct mrb_irep;
struct RClass;

// The preludes' code, as a sorted set of code blocks (every block nested in a
// prelude counts). Owned by the VM.
struct nrc_prelude_code {
    const mrb_irep **ireps;
    size_t count;
    size_t capacity;
};

extern "C" {

// Adds `root` and every block nested in it. Allocates outside the interpreter; 0 when
// that failed (the code is then not the preludes', and its codes report as "E_RUBY").
int nrc_prelude_code_add(nrc_prelude_code *set, const mrb_irep *root);
int nrc_prelude_code_has(const nrc_prelude_code *set, const mrb_irep *irep);
void nrc_prelude_code_free(nrc_prelude_code *set);

// Defines Nrc.fail(code, message) on `nrc`: raises Nrc::Error.new(code, message), and
// marks the exception as the preludes' when the caller is prelude code.
void nrc_define_prelude_fail(mrb_state *mrb, RClass *nrc);

// The code and message an exception was raised with when a prelude raised it through
// Nrc.fail; 0 for any other exception, or for a copy of one.
int nrc_prelude_error(mrb_state *mrb, mrb_value exc, mrb_value *code, mrb_value *message);

}  // extern "C"
