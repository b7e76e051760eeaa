// A VM with the declaration core installed and stand-ins for the ten policy record
// classes, so that tests can build record objects of any shape (well-formed or not)
// and run the policy collectors over them. Records are made by Ruby code loaded as
// helper code, never from a .nrb source.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <mruby.h>
#include <mruby/compile.h>

#include "frontend/decl_collect.h"
#include "frontend/policy_ir.h"
#include "vm_fixture.h"

inline const char kPolicyRecordStandIns[] = R"RUBY(
module Nrc
  App = Class.new unless const_defined?(:App)
  Relabel = Class.new unless const_defined?(:Relabel)
  Policy = Class.new
  PolicyChain = Class.new
  Map = Class.new
  PolicyApp = Class.new
  PolicyRelabel = Class.new(Relabel)
  Shaper = Class.new
  PolicyClassifier = Class.new
  Score = Class.new
  Stray = Class.new

  # A record object exactly as the collectors see one.
  def self.rec(klass, name, attrs = {}, positions = nil, loc = ["t.nrb", 3, 5])
    o = klass.allocate
    o.instance_eval { @location = loc; @name = name; @attributes = attrs; @positions = positions }
    @records << o
    o
  end
end

def at(line, column = 1) ["t.nrb", line, column] end
def cond(line) [proc { flow.app_id }, at(line, 7)] end
)RUBY";

struct PolicyFixture : VmFixture {
    nrc_policy_ir ir{};

    PolicyFixture() {
        if (!vm) return;
        if (!nrc_record_install(state(), nullptr, 0, &diag)) return;
        ruby(kPolicyRecordStandIns);
    }
    ~PolicyFixture() { nrc_policy_ir_clear(&ir); }

    mrb_state *state() { return nrc_vm_state(vm); }

    // Runs Ruby as helper code; an exception lands in `diag` (and fails the test).
    void ruby(const std::string &code) {
        mrb_state *mrb = state();
        // Objects the code made are kept only by what refers to them afterwards.
        int ai = mrb_gc_arena_save(mrb);
        mrbc_context *cxt = mrbc_context_new(mrb);
        mrbc_filename(mrb, cxt, "helpers.rb");
        mrb_load_nstring_cxt(mrb, code.data(), code.size(), cxt);
        mrbc_context_free(mrb, cxt);
        mrb_gc_arena_restore(mrb, ai);
        if (mrb->exc) {
            nrc_vm_report_exception(vm, mrb_obj_value(mrb->exc), "helpers.rb", &diag);
            mrb->exc = nullptr;
            ADD_FAILURE() << "helper code failed: " << error();
        }
    }

    bool collect() { return nrc_record_policy_collect(state(), &ir, &diag) == 1; }

    // The first collected declaration of kind `kind`, or null.
    const nrc_policy_decl *first_of(int kind) const {
        for (const nrc_policy_decl *d = ir.first; d; d = d->next)
            if (d->decl_kind == kind) return d;
        return nullptr;
    }
};

inline std::string pos_text(const nrc_policy_pos &p) {
    if (!p.file && !p.line && !p.column) return "-";
    return std::string(p.file ? p.file : "(null)") + ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
}
