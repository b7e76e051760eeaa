#include "testdriver/policy_dump.h"

#include <string>

#include "testdriver/json_text.h"
#include "testdriver/lowered_dump.h"

namespace nrc::testdriver {

namespace {

// A body's own fields each take a line, as the other kinds' bodies do; nested objects
// and the declaration head stay on one line.
const char kBodyField[] = "\n      ";

void field(std::string &out, const char *name, bool body = false) {
    if (out.back() != '{') out += ",";
    if (body)
        out += kBodyField;
    else if (out.back() != '{')
        out += " ";
    json_string(out, name);
    out += ": ";
}

void number(std::string &out, const char *name, int64_t v, bool body = false) {
    field(out, name, body);
    out += std::to_string(v);
}

void flag(std::string &out, const char *name, bool v, bool body = false) {
    field(out, name, body);
    out += v ? "true" : "false";
}

void schedule_json(std::string &out, const nrc_policy_schedule *s) {
    if (!s) {
        out += "null";
        return;
    }
    out += "{";
    field(out, "pos");
    policy_pos_json(out, s->pos);
    field(out, "days");
    policy_texts_json(out, s->days, s->day_count);
    flag(out, "has_days", s->has_days);
    field(out, "start");
    policy_text_json(out, s->start);
    field(out, "end");
    policy_text_json(out, s->end);
    number(out, "utc_offset", s->utc_offset);
    out += "}";
}

void rule_json(std::string &out, const nrc_policy_rule &r) {
    out += "{";
    field(out, "chain", true);
    policy_text_json(out, r.chain);
    number(out, "chain_position", r.chain_position, true);
    flag(out, "has_chain_position", r.has_chain_position, true);
    field(out, "where", true);
    policy_where_json(out, r.where);
    field(out, "action", true);
    policy_text_json(out, r.action);
    field(out, "note", true);
    if (r.note)
        json_string(out, r.note, r.note_length);
    else
        out += "null";
    field(out, "options", true);
    policy_texts_json(out, r.options, r.option_count);
    field(out, "shaper", true);
    policy_text_json(out, r.shaper);
    flag(out, "shaper_invalid", r.shaper_invalid, true);
    field(out, "action_pos", true);
    policy_pos_json(out, r.action_pos);
    field(out, "schedule", true);
    schedule_json(out, r.schedule);
    field(out, "starts_at_pos", true);
    policy_pos_json(out, r.starts_at_pos);
    field(out, "starts_at", true);
    policy_text_json(out, r.starts_at);
    field(out, "expires_at_pos", true);
    policy_pos_json(out, r.expires_at_pos);
    field(out, "expires_at", true);
    policy_text_json(out, r.expires_at);
    flag(out, "enabled", r.enabled, true);
    flag(out, "all_traffic", r.all_traffic, true);
    number(out, "note_length", static_cast<int64_t>(r.note_length), true);
    out += "}";
}

void chain_json(std::string &out, const nrc_policy_chain &c) {
    out += "{";
    number(out, "chain_position", c.chain_position, true);
    flag(out, "has_chain_position", c.has_chain_position, true);
    field(out, "mode", true);
    policy_text_json(out, c.mode);
    out += "}";
}

}  // namespace

void policy_pos_json(std::string &out, const nrc_policy_pos &pos) {
    if (!pos.file && !pos.line && !pos.column) {
        out += "null";
        return;
    }
    out += "[";
    policy_text_json(out, pos.file);
    out += ", " + std::to_string(pos.line) + ", " + std::to_string(pos.column) + "]";
}

void policy_where_json(std::string &out, const nrc_policy_where &w) {
    out += w.given ? "{\"given\": true, \"pos\": " : "{\"given\": false, \"pos\": ";
    policy_pos_json(out, w.pos);
    if (w.lowered) {
        out += ", \"lowered\": ";
        lowered_where_json(out, w.lowered);
    }
    out += "}";
}

void policy_text_json(std::string &out, const char *text) {
    if (text)
        json_string(out, text);
    else
        out += "null";
}

void policy_texts_json(std::string &out, const char *const *texts, uint64_t count) {
    out += "[";
    for (uint64_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        policy_text_json(out, texts ? texts[i] : nullptr);
    }
    out += "]";
}

std::string policy_ir_json(const nrc_policy_ir &ir) {
    std::string out = "{\n  \"old_language_sources\": ";
    policy_texts_json(out, ir.old_language_sources, ir.old_language_count);
    out += ",\n  \"declarations\": [";
    for (const nrc_policy_decl *d = ir.first; d; d = d->next) {
        out += d == ir.first ? "\n    {" : ",\n    {";
        number(out, "kind", d->decl_kind);
        field(out, "name");
        policy_text_json(out, d->name);
        field(out, "pos");
        policy_pos_json(out, d->pos);
        out += ",\n     \"body\": ";
        if (d->decl_kind == NRC_POLICY_RULE)
            rule_json(out, d->rule);
        else if (d->decl_kind == NRC_POLICY_CHAIN)
            chain_json(out, d->chain);
        else
            policy_body_json(out, *d);
        out += "}";
    }
    out += ir.first ? "\n  ]\n}\n" : "]\n}\n";
    return out;
}

}  // namespace nrc::testdriver
