// Signatures and the declarations that act on flows they match: effects, tallies
// and relabels.
#include <mruby.h>
#include <mruby/hash.h>

#include "frontend/decl_fields.h"
#include "frontend/decl_readers.h"
#include "frontend/read_support.h"

namespace {

// The budget is only probed for its keys; the forms always store a Hash there, and
// anything else sets neither flag rather than being read as one.
bool budget_has(nrc_reader *r, mrb_value budget, const char *key) {
    return mrb_hash_p(budget) && nrc_attr_present(r, budget, key);
}

}  // namespace

void nrc_read_signature_fields(nrc_reader *r, nrc_decl *decl, mrb_value attributes) {
    mrb_state *mrb = r->mrb;
    nrc_decl_signature &s = decl->signature;
    s.app = nrc_read_text(r, nrc_read_attr(r, attributes, "app"));
    s.transport = nrc_read_text(r, nrc_read_attr(r, attributes, "transport"));
    s.direction = nrc_read_text(r, nrc_read_attr(r, attributes, "direction"));
    s.match_buffer = nrc_read_text(r, nrc_read_attr(r, attributes, "match_buffer"));
    s.priority = nrc_read_integer(r, nrc_read_attr(r, attributes, "priority"));
    s.packet_budget = nrc_read_integer(r, nrc_read_attr(r, attributes, "packet_budget"));
    s.replacement = nrc_read_replacement(r, attributes, "replaces", "except");
    s.probes = nrc_read_strings(r, nrc_read_attr(r, attributes, "probes"));
    s.where = nrc_read_block(r, nrc_read_attr(r, attributes, "where"));
    s.sequence = nrc_read_block(r, nrc_read_attr(r, attributes, "sequence"));
    s.matches = nrc_read_block(r, nrc_read_attr(r, attributes, "matches"));
    s.kv_actions = nrc_read_operations(r, nrc_read_attr(r, attributes, "kv_actions"));

    mrb_value accept_as = nrc_read_attr(r, attributes, "accept_as");
    if (!mrb_nil_p(accept_as)) {
        nrc_expr e = nrc_read_expression(r, accept_as, true);
        if (e.kind != NRC_EXPR_KV || !e.kv || e.kv->kind != NRC_KV_GET)
            mrb_raise(mrb, E_TYPE_ERROR, "accept_as requires a KV read");
        s.accept_as = e.kv;
    }

    mrb_value budget = nrc_read_attr(r, attributes, "budget");
    s.budget_has_payload_bytes = budget_has(r, budget, "payload_bytes");
    s.budget_has_captures = budget_has(r, budget, "captures");
}

void nrc_read_effect_fields(nrc_reader *r, nrc_decl *decl, mrb_value attributes, bool tally) {
    nrc_decl_effect &e = decl->effect;
    e.where = nrc_read_block(r, nrc_read_attr(r, attributes, "where"));
    e.kv_actions = nrc_read_operations(r, nrc_read_attr(r, attributes, "kv_actions"));
    e.tally = tally;
}

void nrc_read_relabel_fields(nrc_reader *r, nrc_decl *decl, mrb_value obj, mrb_value attributes) {
    mrb_state *mrb = r->mrb;
    if (nrc_attr_present(r, attributes, "replaces_dns")) {
        // Reported where replaces_dns was written, when the declaration kept that.
        mrb_value positions = nrc::read::ivar(mrb, obj, "@positions");
        if (mrb_hash_p(positions)) {
            mrb_value at = nrc_read_attr(r, positions, "replaces_dns");
            if (!mrb_nil_p(at)) {
                nrc_location loc = nrc_read_position(r, at);
                r->file = loc.file;
                r->line = loc.line;
                r->column = loc.column;
            }
        }
        mrb_raise(mrb, E_TYPE_ERROR, "flow_relabel replaces_dns is only allowed in policy input");
    }
    nrc_decl_relabel &rl = decl->relabel;
    rl.where = nrc_read_block(r, nrc_read_attr(r, attributes, "where"));
    rl.priority = nrc_read_integer(r, nrc_read_attr(r, attributes, "priority"));
    rl.set_app = nrc_read_text(r, nrc_read_attr(r, attributes, "set_app"));
    rl.set_app_count = nrc_read_integer(r, nrc_read_attr(r, attributes, "set_app_count"));
}
