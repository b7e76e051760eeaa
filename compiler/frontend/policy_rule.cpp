#include "frontend/policy_rule.h"

#include <cstdint>
#include <cstring>

#include <mruby/hash.h>
#include <mruby/string.h>

#include "frontend/policy_ir.h"
#include "frontend/policy_reader.h"

namespace {

const char *const kScheduleProps[] = {"days", "start", "end", "utc_offset"};

struct option_walk {
    policy_reader *r;
    nrc_policy_rule *rule;
    uint64_t room;
};

int action_option(mrb_state *mrb, mrb_value key, mrb_value value, void *data) {
    auto *walk = static_cast<option_walk *>(data);
    nrc_policy_rule *rule = walk->rule;
    if (!mrb_string_p(key) && !mrb_symbol_p(key)) mrb_raise(mrb, E_TYPE_ERROR, "action option names must be symbols");
    // Room was taken for the entries the Hash had when the walk began.
    if (rule->option_count >= walk->room) mrb_raise(mrb, E_TYPE_ERROR, "invalid policy declaration record");
    const char *name = nrc_policy_text(walk->r, key, true);
    rule->options[rule->option_count++] = name;
    if (std::strcmp(name, "shaper") == 0) {
        if (mrb_string_p(value) || mrb_symbol_p(value))
            rule->shaper = nrc_policy_text(walk->r, value, true);
        else
            rule->shaper_invalid = true;
    }
    return 0;
}

// Moves the current position to where `property` was written (the declaration's
// location when no position was kept) and returns it.
nrc_policy_pos move_to(policy_reader *r, nrc_policy_decl *d, mrb_value positions, const char *property) {
    nrc_policy_pos pos = nrc_policy_property_pos(r, positions, property, d->pos);
    nrc_policy_move(r, pos);
    return pos;
}

void read_schedule(policy_reader *r, nrc_policy_rule *rule, mrb_value value) {
    mrb_state *mrb = r->mrb;
    auto *s = static_cast<nrc_policy_schedule *>(nrc_policy_alloc(r, 1, sizeof(nrc_policy_schedule)));
    s->pos = nrc_policy_pos{r->file, r->line, r->column};
    rule->schedule = s;
    if (!mrb_hash_p(value)) mrb_raise(mrb, E_TYPE_ERROR, "expected policy attributes");
    nrc_policy_check_keys(r, value, kScheduleProps, sizeof kScheduleProps / sizeof kScheduleProps[0]);
    mrb_value v;
    if ((s->has_days = nrc_policy_attr(r, value, "days", &v))) s->days = nrc_policy_strings(r, v, &s->day_count);
    if (nrc_policy_attr(r, value, "start", &v)) s->start = nrc_policy_text(r, v, false);
    if (nrc_policy_attr(r, value, "end", &v)) s->end = nrc_policy_text(r, v, false);
    if (nrc_policy_attr(r, value, "utc_offset", &v)) s->utc_offset = nrc_policy_integer(r, v);
}

void read_note(policy_reader *r, nrc_policy_rule *rule, mrb_value value) {
    mrb_state *mrb = r->mrb;
    if (!mrb_string_p(value)) mrb_raise(mrb, E_TYPE_ERROR, "expected string");
    // A note is free text: NUL bytes are kept, so the length travels with it.
    auto len = static_cast<uint64_t>(RSTRING_LEN(value));
    if (len >= SIZE_MAX) mrb_raise(mrb, E_TYPE_ERROR, "policy note is too large");
    auto *note = static_cast<char *>(nrc_policy_alloc(r, static_cast<size_t>(len) + 1, 1));
    if (len) std::memcpy(note, RSTRING_PTR(value), static_cast<size_t>(len));
    rule->note = note;
    rule->note_length = len;
}

}  // namespace

void nrc_policy_read_rule(policy_reader *r, nrc_policy_decl *d, mrb_value attributes, mrb_value positions) {
    mrb_state *mrb = r->mrb;
    nrc_policy_rule *rule = &d->rule;
    rule->enabled = true;
    mrb_value v;
    if (nrc_policy_attr(r, attributes, "chain", &v)) {
        move_to(r, d, positions, "chain");
        rule->chain = nrc_policy_text(r, v, true);
    }
    if ((rule->has_chain_position = nrc_policy_attr(r, attributes, "position", &v))) {
        move_to(r, d, positions, "position");
        rule->chain_position = nrc_policy_integer(r, v);
    }
    nrc_policy_attr(r, attributes, "where", &v);
    move_to(r, d, positions, "where");
    rule->where = nrc_policy_block(r, v);
    if (nrc_policy_attr(r, attributes, "action", &v)) {
        move_to(r, d, positions, "action");
        rule->action = nrc_policy_text(r, v, true);
    }
    rule->action_pos = nrc_policy_property_pos(r, positions, "action", d->pos);
    if (nrc_policy_attr(r, attributes, "action_options", &v)) {
        nrc_policy_move(r, rule->action_pos);
        if (!mrb_hash_p(v)) mrb_raise(mrb, E_TYPE_ERROR, "expected action options");
        auto room = static_cast<uint64_t>(mrb_hash_size(mrb, v));
        rule->options = static_cast<const char **>(nrc_policy_alloc(r, static_cast<size_t>(room), sizeof(char *)));
        option_walk walk{r, rule, room};
        mrb_hash_foreach(mrb, mrb_hash_ptr(v), action_option, &walk);
    }
    if (nrc_policy_attr(r, attributes, "note", &v)) {
        move_to(r, d, positions, "note");
        read_note(r, rule, v);
    }
    if (nrc_policy_attr(r, attributes, "enabled", &v)) {
        move_to(r, d, positions, "enabled");
        rule->enabled = nrc_policy_boolean(r, v);
    }
    if (nrc_policy_attr(r, attributes, "all_traffic", &v)) {
        move_to(r, d, positions, "all_traffic");
        rule->all_traffic = nrc_policy_boolean(r, v);
    }
    if (nrc_policy_attr(r, attributes, "starts_at", &v)) {
        rule->starts_at_pos = move_to(r, d, positions, "starts_at");
        rule->starts_at = nrc_policy_text(r, v, false);
    }
    if (nrc_policy_attr(r, attributes, "expires_at", &v)) {
        rule->expires_at_pos = move_to(r, d, positions, "expires_at");
        rule->expires_at = nrc_policy_text(r, v, false);
    }
    if (nrc_policy_attr(r, attributes, "schedule", &v)) {
        move_to(r, d, positions, "schedule");
        read_schedule(r, rule, v);
    }
}

void nrc_policy_read_chain(policy_reader *r, nrc_policy_decl *d, mrb_value attributes, mrb_value positions) {
    nrc_policy_chain *chain = &d->chain;
    mrb_value v;
    if ((chain->has_chain_position = nrc_policy_attr(r, attributes, "position", &v))) {
        move_to(r, d, positions, "position");
        chain->chain_position = nrc_policy_integer(r, v);
    }
    if (nrc_policy_attr(r, attributes, "mode", &v)) {
        move_to(r, d, positions, "mode");
        chain->mode = nrc_policy_text(r, v, true);
    }
}
