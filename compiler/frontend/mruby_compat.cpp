#include "frontend/mruby_compat.h"

#include <mruby/debug.h>
#include <mruby/error.h>
#include <mruby/variable.h>

namespace nrc::mrb {

bool debug_get_position(mrb_state *mrb, const mrb_irep *irep, uint32_t pc, const char **file,
                        int32_t *line) {
    *file = mrb_debug_get_filename(mrb, irep, pc);
    *line = mrb_debug_get_line(mrb, irep, pc);
    return *file != nullptr && *line >= 0;
}

mrb_value exception_message(mrb_state *mrb, mrb_value exc) {
    if (mrb_type(exc) != MRB_TT_EXCEPTION) return mrb_nil_value();
    struct RException *e = mrb_exc_ptr(exc);
    if ((e->flags & MRB_EXC_MESG_STRING_FLAG) && e->mesg) return mrb_obj_value(e->mesg);
    return mrb_iv_get(mrb, exc, mrb_intern_lit(mrb, "mesg"));
}

bool backtrace_entry_matches(std::string_view entry, std::string_view file, int32_t *line) {
    if (file.empty() || entry.size() <= file.size() + 1 || entry.substr(0, file.size()) != file ||
        entry[file.size()] != ':')
        return false;
    size_t i = file.size() + 1;
    int64_t value = 0;
    size_t digits = 0;
    for (; i < entry.size() && entry[i] >= '0' && entry[i] <= '9'; ++i, ++digits) {
        if (value < INT32_MAX) value = value * 10 + (entry[i] - '0');
    }
    if (digits == 0 || (i < entry.size() && entry[i] != ':')) return false;
    *line = value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
    return true;
}

}  // namespace nrc::mrb
