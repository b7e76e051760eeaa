#include "testdriver/frontend_dump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "frontend/block_registry.h"
#include "frontend/decl_collect.h"
#include "frontend/ir_arena.h"
#include "frontend/lower.h"
#include "frontend/policy_ir.h"
#include "frontend/vm.h"
#include "testdriver/json_text.h"
#include "testdriver/lowered_dump.h"
#include "testdriver/policy_build_dump.h"
#include "testdriver/policy_dump.h"
#include "testdriver/record_dump.h"

namespace nrc::testdriver {

namespace {

// {"file": "version", ...} from Nrc.@languages, in the order sources declared them.
std::string languages_json(mrb_state *mrb) {
    std::string out = "{";
    mrb_value langs =
        mrb_iv_get(mrb, mrb_obj_value(mrb_module_get(mrb, "Nrc")), mrb_intern_lit(mrb, "@languages"));
    if (mrb_hash_p(langs)) {
        mrb_value keys = mrb_hash_keys(mrb, langs);
        for (mrb_int i = 0; i < RARRAY_LEN(keys); ++i) {
            mrb_value k = RARRAY_PTR(keys)[i];
            mrb_value v = mrb_hash_get(mrb, langs, k);
            if (!mrb_string_p(k) || !mrb_string_p(v)) continue;
            if (out.size() > 1) out += ", ";
            json_string(out, RSTRING_PTR(k), RSTRING_LEN(k));
            out += ": ";
            json_string(out, RSTRING_PTR(v), RSTRING_LEN(v));
        }
    }
    return out + "}";
}

// Every deferred condition of the policy declarations, in declaration order.
bool lower_policy_wheres(nrc_lower *lower, nrc_policy_ir &ir) {
    for (nrc_policy_decl *d = ir.first; d; d = d->next) {
        bool ok = true;
        switch (d->decl_kind) {
        case NRC_POLICY_RULE: ok = nrc_lower_policy_where(lower, &d->rule.where, &d->rule.where.lowered); break;
        case NRC_POLICY_RELABEL:
            ok = nrc_lower_policy_where(lower, &d->relabel.where, &d->relabel.where.lowered);
            break;
        case NRC_POLICY_CLASSIFIER:
            for (uint64_t i = 0; ok && i < d->classifier.value_count; ++i) {
                nrc_policy_where &w = d->classifier.values[i].where;
                ok = nrc_lower_policy_where(lower, &w, &w.lowered);
            }
            break;
        case NRC_POLICY_SCORE:
            for (uint64_t i = 0; ok && i < d->score.term_count; ++i) {
                nrc_policy_where &w = d->score.terms[i].where;
                ok = nrc_lower_policy_where(lower, &w, &w.lowered);
            }
            break;
        default: break;
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace

namespace {

// Opens one VM, runs the files and collects into ir (signature run) or policy_ir (policy
// run), lowering the deferred blocks too when asked; languages receives the sources'
// language directives. False with diag set.
bool run_sources(const std::vector<std::string> &files, const std::vector<std::string> &fields, bool policy,
                 bool lower, nrc_ir *ir, nrc_policy_ir *policy_ir, std::string *languages,
                 const nrc_vm_limits *limits, nrc_diag *diag) {
    nrc_blocks *blocks = nullptr;
    std::vector<const char *> field_ptrs;
    for (const std::string &f : fields) field_ptrs.push_back(f.c_str());

    nrc_vm *vm = limits ? nrc_vm_open_bounded(limits, diag) : nrc_vm_open(diag);
    bool ok = vm != nullptr;
    if (ok) ok = (blocks = nrc_blocks_open(vm, diag)) != nullptr;
    if (ok) ok = nrc_record_install(nrc_vm_state(vm), field_ptrs.data(), field_ptrs.size(), diag);
    if (ok) ok = nrc_record_policy_install(nrc_vm_state(vm), policy ? 1 : 0, diag);
    for (size_t i = 0; ok && i < files.size(); ++i) {
        std::ifstream in(files[i], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) {
            nrc_diag_set(diag, files[i].c_str(), 1, 1, "E_INPUT_IO", "cannot read source file");
            ok = false;
            break;
        }
        std::string body = text.str();
        nrc_source *s = nrc_vm_parse(vm, files[i].c_str(), body.data(), body.size(), diag);
        ok = s && nrc_vm_run(vm, s, diag) && nrc_blocks_add(blocks, s, diag);
        if (ok && !policy) ok = nrc_record_reject_policy(nrc_vm_state(vm), diag);
    }
    if (ok && policy) ok = nrc_record_policy_collect(nrc_vm_state(vm), policy_ir, diag);
    if (ok && !policy) ok = nrc_record_collect(nrc_vm_state(vm), ir, diag);
    // A policy build reads lowered where-clauses, so a policy run always lowers them, as
    // the command line does.
    if (ok && (lower || policy)) {
        nrc_lower context{vm, blocks, policy ? &policy_ir->arena : ir, field_ptrs.data(), field_ptrs.size(), diag};
        ok = policy ? lower_policy_wheres(&context, *policy_ir) : nrc_lower_ir(&context);
    }
    if (ok && languages) *languages = languages_json(nrc_vm_state(vm));
    nrc_blocks_close(blocks);
    nrc_vm_close(vm);
    return ok;
}

}  // namespace

bool collect_policy(const std::vector<std::string> &files, const std::vector<std::string> &fields,
                    nrc_policy_ir *ir, nrc_diag *diag) {
    return run_sources(files, fields, true, false, nullptr, ir, nullptr, nullptr, diag);
}

Outcome run_frontend(const std::vector<std::string> &files, const std::vector<std::string> &fields,
                     bool policy, bool lower, size_t arena_budget, const nrc_vm_limits *limits) {
    Outcome outcome;
    nrc_diag diag{};
    nrc_ir ir{};
    nrc_policy_ir policy_ir{};
    ir.budget = arena_budget;
    policy_ir.arena.budget = arena_budget;
    std::string languages;
    bool ok = run_sources(files, fields, policy, lower, &ir, &policy_ir, &languages, limits, &diag);
    if (ok && policy) {
        // The IR object, then the build of it against the small vendor-app table.
        std::string dump = policy_ir_json(policy_ir);
        dump.resize(dump.size() - 3);
        outcome.text = dump + ",\n  \"build\": " + policy_build_json(policy_ir) + "\n}\n";
    } else if (ok) {
        outcome.text = "{\n  \"languages\": " + languages +
                       ",\n  \"declarations\": " + records_json(ir) + "\n}\n";
        if (lower) outcome.text = lowered_json(ir);
    } else {
        outcome.status = 1;
        outcome.text = diag_text(diag);
    }
    nrc_ir_clear(&ir);
    nrc_policy_ir_clear(&policy_ir);
    nrc_diag_clear(&diag);
    return outcome;
}

std::string diag_text(const nrc_diag &diag) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    if (!mem) return "driver: cannot render the diagnostic\n";
    nrc_diag_print(mem, &diag);
    std::fclose(mem);
    std::string text(buf, len);
    std::free(buf);
    return text;
}

}  // namespace nrc::testdriver
