// A VM with the declaration language installed, as a compilation has it before its
// first source runs, plus one helper loaded from a file that is not a .nrb source.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <mruby.h>
#include <mruby/compile.h>

#include "frontend/block_registry.h"
#include "frontend/decl_collect.h"
#include "vm_fixture.h"

// A method defined outside any .nrb source, so that the location it reports is the
// innermost source line that called it.
inline const char kPreludeHelpers[] = R"RUBY(
def prelude_location() Nrc.__location end
)RUBY";

struct DeclFixture : VmFixture {
    nrc_blocks *blocks = nullptr;
    nrc_ir ir{};

    explicit DeclFixture(const std::vector<const char *> &fields = {"inspection.sni", "app_id"}) {
        if (!vm) return;
        blocks = nrc_blocks_open(vm, &diag);
        if (!nrc_record_install(nrc_vm_state(vm), fields.data(), fields.size(), &diag)) return;
        load_helper(kPreludeHelpers);
    }
    ~DeclFixture() {
        nrc_blocks_close(blocks);
        nrc_ir_clear(&ir);
    }

    // Loads Ruby as if it were prelude code: from a file no source is named after.
    void load_helper(const char *code) {
        mrb_state *mrb = nrc_vm_state(vm);
        mrbc_context *cxt = mrbc_context_new(mrb);
        mrbc_filename(mrb, cxt, "helpers.rb");
        mrb_load_string_cxt(mrb, code, cxt);
        nrc_vm_close_base_env(mrb);
        mrbc_context_free(mrb, cxt);
        if (mrb->exc) {
            nrc_vm_report_exception(vm, mrb_obj_value(mrb->exc), "helpers.rb", &diag);
            mrb->exc = nullptr;
        }
    }

    // Runs a source and registers it for block lookup.
    nrc_source *source(const std::string &file, const std::string &text) {
        nrc_source *s = run(file, text);
        if (s && !nrc_blocks_add(blocks, s, &diag)) return nullptr;
        return s;
    }

    bool collect() { return nrc_record_collect(nrc_vm_state(vm), &ir, &diag) == 1; }

    // "<kind> <name> <file>:<line>:<column>" for each collected record, in IR order.
    std::vector<std::string> records() const {
        std::vector<std::string> out;
        for (const nrc_decl *d = ir.first; d; d = d->next)
            out.push_back(std::to_string(d->kind) + " " + d->name + " " + d->location.file + ":" +
                          std::to_string(d->location.line) + ":" + std::to_string(d->location.column));
        return out;
    }
};

/* Runs each source text in a fresh fixture and expects it refused with exactly that diagnostic. */
struct RefusalCase {
    std::string text;
    std::string expected;
};
inline void expect_refusals(const std::vector<RefusalCase> &cases) {
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.text);
        DeclFixture f;
        ASSERT_EQ(f.error(), "");
        EXPECT_EQ(f.run("s.nrb", c.text), nullptr);
        EXPECT_EQ(f.error(), c.expected);
    }
}
