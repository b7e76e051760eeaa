// Copies every record the policy sources left in Nrc.@records into the policy IR,
// and notes which sources declared an old language version.
#include <cstring>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/variable.h>

#include "frontend/policy_ir.h"
#include "frontend/policy_kind.h"
#include "frontend/policy_reader.h"

namespace {

const char *const kRuleProps[] = {"chain",    "position", "where",      "action",     "action_options", "note",
                                  "schedule", "starts_at", "expires_at", "enabled",   "all_traffic"};
const char *const kChainProps[] = {"position", "mode"};
const char *const kMapProps[] = {"key", "file", "members", "capacity"};
const char *const kAppProps[] = {"id", "slug", "category"};
const char *const kRelabelProps[] = {"where", "priority", "set_app", "set_app_count", "replaces_dns"};
const char *const kShaperProps[] = {"up", "down", "rate", "per", "unsupported"};
const char *const kClassifierProps[] = {"mode", "values"};
const char *const kScoreProps[] = {"title",    "scale",    "bands", "window",   "per",
                                   "capacity", "eviction", "terms", "repeated", "unknown"};

using body_reader = void (*)(policy_reader *, nrc_policy_decl *, mrb_value, mrb_value);

struct kind_body {
    const char *const *props;
    size_t prop_count;
    body_reader read;
};

#define NRC_PROPS(list) list, sizeof(list) / sizeof(list[0])
// Indexed by kind.
const kind_body kBodies[] = {
    {NRC_PROPS(kRuleProps), nrc_policy_read_rule},
    {NRC_PROPS(kChainProps), nrc_policy_read_chain},
    {NRC_PROPS(kMapProps), nrc_policy_read_map},
    {NRC_PROPS(kAppProps), nrc_policy_read_app},
    {NRC_PROPS(kRelabelProps), nrc_policy_read_relabel},
    {NRC_PROPS(kShaperProps), nrc_policy_read_shaper},
    {NRC_PROPS(kClassifierProps), nrc_policy_read_classifier},
    {NRC_PROPS(kScoreProps), nrc_policy_read_score},
};
#undef NRC_PROPS

struct collect_job {
    policy_reader *r;
    nrc_policy_ir *ir;
    nrc_policy_classes classes;
    bool have_classes;
};

mrb_value ivar(mrb_state *mrb, mrb_value obj, const char *name) {
    return mrb_iv_get(mrb, obj, mrb_intern_cstr(mrb, name));
}

void read_declaration(collect_job *job, mrb_value record) {
    policy_reader *r = job->r;
    nrc_policy_ir *ir = job->ir;
    mrb_state *mrb = r->mrb;
    if (mrb_nil_p(record) || mrb_immediate_p(record)) mrb_raise(mrb, E_TYPE_ERROR, "invalid policy declaration");
    // No Ruby code runs while records are read, so the classes found for the first
    // record serve every one.
    if (!job->have_classes) {
        job->classes = nrc_policy_classes_get(mrb);
        job->have_classes = true;
    }
    int kind = nrc_policy_kind(mrb, job->classes, record);
    nrc_policy_pos pos = nrc_policy_position(r, ivar(mrb, record, "@location"));
    nrc_policy_move(r, pos);
    if (kind < 0) mrb_raise(mrb, E_TYPE_ERROR, "policy input cannot contain signature-only declarations");

    auto *d = static_cast<nrc_policy_decl *>(nrc_policy_alloc(r, 1, sizeof(nrc_policy_decl)));
    d->decl_kind = kind;
    d->pos = pos;
    d->name = nrc_policy_text(r, ivar(mrb, record, "@name"), false);
    mrb_value attributes = ivar(mrb, record, "@attributes");
    mrb_value positions = ivar(mrb, record, "@positions");
    if (!mrb_hash_p(attributes)) mrb_raise(mrb, E_TYPE_ERROR, "expected policy attributes");
    const kind_body &body = kBodies[kind];
    // Every name is checked before any value is read, so a misspelt property is the
    // error a user sees, at the declaration.
    nrc_policy_check_keys(r, attributes, body.props, body.prop_count);
    body.read(r, d, attributes, positions);

    if (ir->last)
        ir->last->next = d;
    else
        ir->first = d;
    ir->last = d;
    ir->count++;
}

void read_old_languages(policy_reader *r, nrc_policy_ir *ir) {
    mrb_state *mrb = r->mrb;
    mrb_value languages = ivar(mrb, mrb_obj_value(mrb_module_get(mrb, "Nrc")), "@languages");
    if (!mrb_hash_p(languages)) mrb_raise(mrb, E_TYPE_ERROR, "policy prelude is not installed");
    mrb_value keys = mrb_hash_keys(mrb, languages);
    mrb_int n = RARRAY_LEN(keys);
    ir->old_language_sources =
        static_cast<const char **>(nrc_policy_alloc(r, static_cast<size_t>(n), sizeof(char *)));
    for (mrb_int i = 0; i < n; ++i) {
        mrb_value key = RARRAY_PTR(keys)[i];
        const char *version = nrc_policy_text(r, mrb_hash_fetch(mrb, languages, key, mrb_nil_value()), false);
        if (std::strcmp(version, "1.2") != 0 && std::strcmp(version, "1.3") != 0) continue;
        ir->old_language_sources[ir->old_language_count++] = nrc_policy_text(r, key, false);
    }
}

mrb_value collect_step(mrb_state *mrb, void *data) {
    auto *job = static_cast<collect_job *>(data);
    mrb_value records = ivar(mrb, mrb_obj_value(mrb_module_get(mrb, "Nrc")), "@records");
    if (!mrb_array_p(records)) mrb_raise(mrb, E_TYPE_ERROR, "policy prelude is not installed");
    // The length is read again at every step and nothing a reader does may index past it.
    for (mrb_int i = 0;; ++i) {
        if (!mrb_array_p(records)) mrb_raise(mrb, E_TYPE_ERROR, "invalid policy declaration record");
        if (i >= RARRAY_LEN(records)) break;
        int ai = mrb_gc_arena_save(mrb);
        read_declaration(job, RARRAY_PTR(records)[i]);
        mrb_gc_arena_restore(mrb, ai);
    }
    read_old_languages(job->r, job->ir);
    return mrb_nil_value();
}

bool ir_empty(const nrc_policy_ir *ir) {
    return !ir->arena.blocks && !ir->first && !ir->last && ir->count == 0;
}

}  // namespace

extern "C" {

int nrc_record_policy_collect(mrb_state *mrb, nrc_policy_ir *ir, nrc_diag *diag) {
    if (!ir || !ir_empty(ir)) {
        nrc_diag_clear(diag);
        nrc_diag_set(diag, "<input>", 1, 1, "E_INTERNAL", "policy collect requires an empty IR");
        return 0;
    }
    if (!mrb) {
        nrc_diag_clear(diag);
        nrc_diag_set(diag, "<input>", 1, 1, "E_INTERNAL", "missing Ruby VM");
        return 0;
    }
    policy_reader r = nrc_policy_reader(mrb, &ir->arena, "<input>");
    collect_job job{&r, ir, {}, false};
    return nrc_policy_protect(&r, collect_step, &job, diag);
}

void nrc_policy_ir_clear(nrc_policy_ir *ir) {
    if (!ir) return;
    nrc_ir_clear(&ir->arena);
    *ir = nrc_policy_ir{};
}

}  // extern "C"
