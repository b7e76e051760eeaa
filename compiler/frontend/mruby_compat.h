// The few places where the mruby we link (3.1 from Debian) spells things differently
// from the interface the compiler is written against. Everything else uses mruby's
// own names directly.
#pragma once

#include <mruby.h>
#include <mruby/compile.h>

struct mrb_irep;

#include <cstdint>
#include <string_view>

namespace nrc::mrb {

// Compile context: mrb_ccontext_* elsewhere, mrbc_context here.
using ccontext = mrbc_context;

inline ccontext *ccontext_new(mrb_state *mrb) { return mrbc_context_new(mrb); }
inline void ccontext_free(mrb_state *mrb, ccontext *c) { mrbc_context_free(mrb, c); }
inline const char *ccontext_filename(mrb_state *mrb, ccontext *c, const char *name) {
    return mrbc_filename(mrb, c, name);
}

// File and line of instruction `pc` of `irep` (mrb_debug_get_position elsewhere);
// false when the code carries no such information.
bool debug_get_position(mrb_state *mrb, const mrb_irep *irep, uint32_t pc, const char **file,
                        int32_t *line);

// Drops the pending exception (mrb_clear_error elsewhere).
inline void clear_error(mrb_state *mrb) { mrb->exc = nullptr; }

// The message an exception was raised with, or nil when it was not given as text.
// This mruby keeps a text message in the exception object itself.
mrb_value exception_message(mrb_state *mrb, mrb_value exc);

// One location of an exception's backtrace, innermost first. This mruby resolves
// file and line when the exception is raised and keeps them as "file:line[:in m]"
// texts, so a location's position is read back from that text against the file
// names the caller knows (a file name may itself hold ':').
// Splits one backtrace text whose file is exactly `file`; false when it is another file.
bool backtrace_entry_matches(std::string_view entry, std::string_view file, int32_t *line);

}  // namespace nrc::mrb
