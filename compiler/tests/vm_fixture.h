// A VM opened with the sandbox prelude, plus the small steps most front-end tests
// repeat: run a text as a source, read back a global, and show the diagnostic as
// one comparable line.
#pragma once

#include <string>

#include <mruby.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "frontend/vm.h"

struct VmFixture {
    nrc_diag diag{};
    nrc_vm *vm = nullptr;

    VmFixture() { vm = nrc_vm_open(&diag); }
    ~VmFixture() {
        nrc_vm_close(vm);
        nrc_diag_clear(&diag);
    }
    VmFixture(const VmFixture &) = delete;
    VmFixture &operator=(const VmFixture &) = delete;

    // Parses and runs `text` as `file`; the source on success, null with `diag` set.
    nrc_source *run(const std::string &file, const std::string &text) {
        nrc_source *s = nrc_vm_parse(vm, file.c_str(), text.data(), text.size(), &diag);
        if (!s) return nullptr;
        return nrc_vm_run(vm, s, &diag) ? s : nullptr;
    }

    // "<file>:<line>:<column> <code> <message>", or "" when the record is empty.
    std::string error() const {
        if (!diag.message) return "";
        return std::string(diag.file ? diag.file : "<input>") + ":" + std::to_string(diag.line) +
               ":" + std::to_string(diag.column) + " " + (diag.code ? diag.code : "-") + " " +
               std::string(diag.message, diag.message_len);
    }

    // The global `$name` as text ("<nil>" when unset, "<not a string>" otherwise).
    std::string global(const char *name) {
        mrb_state *mrb = nrc_vm_state(vm);
        mrb_value v = mrb_gv_get(mrb, mrb_intern_cstr(mrb, name));
        if (mrb_nil_p(v)) return "<nil>";
        if (!mrb_string_p(v)) return "<not a string>";
        return std::string(RSTRING_PTR(v), static_cast<size_t>(RSTRING_LEN(v)));
    }
};
