#include "testdriver/lowered_dump.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "frontend/decl_collect.h"
#include "frontend/policy_ir.h"
#include "testdriver/json_text.h"

namespace nrc::testdriver {

namespace {

void text(std::string &out, const char *s) {
    if (s)
        json_string(out, s);
    else
        out += "null";
}

void at(std::string &out, const nrc_location &loc) {
    out += "[";
    text(out, loc.file);
    out += ", " + std::to_string(loc.line) + ", " + std::to_string(loc.column) + "]";
}

void expr(std::string &out, const nrc_expr *e);

void kv(std::string &out, const nrc_kv_op *op) {
    static const char *const kinds[] = {"set", "set_if_absent", "delete", "get", "has", "incr", "count"};
    out += "{\"op\": ";
    text(out, op->kind < 7 ? kinds[op->kind] : "?");
    out += ", \"table\": ";
    text(out, op->table);
    out += ", \"keys\": [";
    for (size_t i = 0; i < op->key_count; ++i) {
        if (i) out += ", ";
        out += "[";
        text(out, op->keys[i].name);
        out += ", ";
        expr(out, &op->keys[i].expression);
        out += "]";
    }
    out += "]";
    if (op->value) {
        out += ", \"value\": ";
        expr(out, op->value);
    }
    if (op->ttl) {
        out += ", \"ttl\": ";
        expr(out, op->ttl);
    }
    out += ", \"at\": ";
    at(out, op->location);
    out += "}";
}

void expr(std::string &out, const nrc_expr *e) {
    switch (e->kind) {
    case NRC_EXPR_LITERAL:
        switch (e->literal.kind) {
        case NRC_LITERAL_BOOL: out += e->literal.boolean ? "true" : "false"; break;
        case NRC_LITERAL_INTEGER:
        case NRC_LITERAL_FLOAT:
            out += "{\"number\": ";
            text(out, e->text);
            out += "}";
            break;
        case NRC_LITERAL_STRING: json_string(out, e->literal.string.bytes, e->literal.string.length); break;
        default: out += "null";
        }
        return;
    case NRC_EXPR_FIELD: out += "{\"field\": "; text(out, e->name); break;
    case NRC_EXPR_WINNING_APP: out += "{\"assigned_app_id\": true"; break;
    case NRC_EXPR_CAPTURE: out += "{\"capture\": "; text(out, e->name); break;
    case NRC_EXPR_PAYLOAD:
        out += "{\"payload_at\": [" + std::to_string(e->payload.offset) + ", " + std::to_string(e->payload.width) + "]";
        break;
    case NRC_EXPR_DURATION:
        out += "{\"duration\": " + std::to_string(e->seconds) + ", \"text\": ";
        text(out, e->text);
        break;
    case NRC_EXPR_SECONDS: out += "{\"seconds\": "; expr(out, e->inner); break;
    case NRC_EXPR_KV: out += "{\"kv\": "; kv(out, e->kv); break;
    default: out += "{\"kind\": " + std::to_string(e->kind);
    }
    out += "}";
}

void literal(std::string &out, const nrc_pred_literal &l) {
    switch (l.kind) {
    case NRC_PRED_LITERAL_STRING: json_string(out, l.text, l.length); break;
    case NRC_PRED_LITERAL_NUMBER: out += "{\"number\": "; text(out, l.number_text); out += "}"; break;
    default: out += l.boolean ? "true" : "false";
    }
}

// Iterative: a domain? splat makes an "or" chain as deep as its array.
void pred(std::string &out, const nrc_pred *root) {
    struct item {
        const nrc_pred *p;
        const char *raw;  // text to emit instead of a node
    };
    std::vector<item> stack{{root, nullptr}};
    while (!stack.empty()) {
        item it = stack.back();
        stack.pop_back();
        if (it.raw) {
            out += it.raw;
            continue;
        }
        const nrc_pred *p = it.p;
        if (!p) {
            out += "null";
            continue;
        }
        out += "{\"op\": ";
        text(out, p->op);
        if (p->field) {
            out += ", \"field\": ";
            text(out, p->field);
        }
        if (p->kind == NRC_PRED_COMPARE || p->kind == NRC_PRED_KV_COUNT) {
            if (p->list_flag) {
                out += ", \"list\": [";
                for (uint64_t i = 0; i < p->list_count; ++i) {
                    if (i) out += ", ";
                    literal(out, p->list[i]);
                }
                out += "]";
            } else {
                out += ", \"literal\": ";
                literal(out, p->literal);
            }
        }
        if (p->kv) {
            out += ", \"kv\": ";
            kv(out, p->kv);
        }
        out += ", \"at\": ";
        at(out, p->location);
        if (p->kind == NRC_PRED_CONNECTIVE) {
            out += ", \"left\": ";
            stack.push_back({nullptr, "}"});
            stack.push_back({p->right, nullptr});
            stack.push_back({nullptr, ", \"right\": "});
            stack.push_back({p->left, nullptr});
        } else if (p->kind == NRC_PRED_NOT) {
            out += ", \"left\": ";
            stack.push_back({nullptr, "}"});
            stack.push_back({p->left, nullptr});
        } else {
            out += "}";
        }
    }
}

void step(std::string &out, const nrc_step &s) {
    out += "{\"direction\": ";
    text(out, s.direction);
    out += ", \"at\": ";
    at(out, s.location);
    auto range = [&](const char *name, const nrc_length_range *r) {
        if (!r) return;
        out += std::string(", \"") + name + "\": [" + std::to_string(r->minimum) + ", " + std::to_string(r->maximum) + "]";
    };
    range("packet_len", s.packet_length);
    range("payload_len", s.payload_length);
    out += ", \"tests\": [";
    for (uint64_t i = 0; i < s.test_count; ++i) {
        const nrc_step_test &t = s.tests[i];
        if (i) out += ", ";
        out += "{\"name\": ";
        text(out, t.name);
        out += ", \"offset\": " + std::to_string(t.offset);
        if (t.text) { out += ", \"text\": "; text(out, t.text); }
        if (t.ascii) { out += ", \"ascii\": "; text(out, t.ascii); }
        out += ", \"byte\": " + std::to_string(t.byte) + ", \"low\": " + std::to_string(t.low) +
               ", \"high\": " + std::to_string(t.high) + ", \"bytes\": [";
        for (uint64_t j = 0; j < t.byte_count; ++j) out += (j ? ", " : "") + std::to_string(t.bytes[j]);
        out += "]}";
    }
    out += "]";
    auto captures = [&](const char *name, uint64_t n, const nrc_step_capture *c) {
        out += std::string(", \"") + name + "\": [";
        for (uint64_t i = 0; i < n; ++i) {
            out += i ? ", [" : "[";
            text(out, c[i].name);
            out += ", " + std::to_string(c[i].at) + ", " + std::to_string(c[i].len) + "]";
        }
        out += "]";
    };
    captures("captures", s.capture_count, s.captures);
    captures("capture_equals", s.capture_equal_count, s.capture_equals);
    out += ", \"confirm_with\": ";
    text(out, s.confirm_with);
    out += ", \"kv_actions\": [";
    for (uint64_t i = 0; i < s.kv_action_count; ++i) {
        if (i) out += ", ";
        kv(out, &s.kv_actions[i]);
    }
    out += "]}";
}

void line_start(std::string &out, bool &first, const char *name, const char *what) {
    out += first ? "  " : ",\n  ";
    first = false;
    out += "{\"declaration\": ";
    text(out, name);
    out += ", \"";
    out += what;
    out += "\": ";
}

}  // namespace

std::string lowered_json(const nrc_ir &ir) {
    std::string out = "[\n";
    bool first = true;
    for (const nrc_decl *d = ir.first; d; d = d->next) {
        const nrc_pred *where = nullptr;
        bool has_where = false;
        if (d->kind == NRC_DECL_PROBE && d->probe.lowered_step) {
            line_start(out, first, d->name, "step");
            step(out, *d->probe.lowered_step);
            out += "}";
        } else if (d->kind == NRC_DECL_SIGNATURE) {
            const nrc_decl_signature &s = d->signature;
            line_start(out, first, d->name, "where");
            pred(out, s.lowered_where);
            out += ",\n   \"sequence\": [";
            for (uint64_t i = 0; i < s.lowered_sequence.count; ++i) {
                out += i ? ",\n     " : "\n     ";
                step(out, s.lowered_sequence.steps[i]);
            }
            out += "],\n   \"matches\": [";
            for (size_t i = 0; i < s.lowered_match_count; ++i) {
                const nrc_match &m = s.lowered_matches[i];
                out += i ? ", [" : "[";
                text(out, m.field);
                out += ", ";
                text(out, m.op);
                out += ", ";
                text(out, m.text);
                out += "]";
            }
            out += "]}";
        } else if (d->kind == NRC_DECL_EFFECT) {
            where = d->effect.lowered_where;
            has_where = true;
        } else if (d->kind == NRC_DECL_RELABEL) {
            where = d->relabel.lowered_where;
            has_where = true;
        }
        if (has_where) {
            line_start(out, first, d->name, "where");
            pred(out, where);
            out += "}";
        }
    }
    return out + "\n]\n";
}

void lowered_where_json(std::string &out, const nrc_pred *where) { pred(out, where); }

}  // namespace nrc::testdriver
