// Condition lowering: the front end's predicate trees become "and"/"or" trees over checked
// (field, operator, values) leaves. Every problem is a note at the node or literal that
// caused it; the walk goes on after a problem so one build reports them all.
#include <stdio.h>
#include <string.h>

#include "policy/policy_build.h"
#include "policy/policy_predicate_fields.h"
#include "policy/work_stack.h"

namespace {

bool is(const char *a, const char *b) { return a && strcmp(a, b) == 0; }

const char *literal_word(const nrc_pred_literal &lit) { return lit.kind == NRC_PRED_LITERAL_NUMBER ? "number" : "bool"; }

// "flow.<field>" in the arena, zero-terminated.
nrc_policy_str flow_name(nrc_policy_ctx *ctx, const char *field) {
    nrc_policy_str f = nrc_policy_bytes(field);
    auto *out = static_cast<char *>(nrc_policy_alloc(ctx, f.length + 6, 1));
    if (!out) return {"", 0};
    memcpy(out, "flow.", 5);
    if (f.length) memcpy(out + 5, f.bytes, f.length);
    return {out, f.length + 5};
}

struct Operator {
    const char *written;
    const char *leaf;
    bool membership;
    bool ordered;
    bool list_allowed;
};

const Operator kOperators[] = {
    {"==", "eq", false, false, false},         {"!=", "ne", false, false, false},
    {"in", "eq", true, false, false},          {"not in", "ne", true, false, false},
    {"<", "lt", false, true, false},           {"<=", "le", false, true, false},
    {">", "gt", false, true, false},           {">=", "ge", false, true, false},
    {"contains", "contains", false, false, true}, {"startswith", "prefix", false, false, true},
    {"endswith", "suffix", false, false, true},   {"in_cidr", "cidr", false, false, true},
    {"domain", "domain", false, false, true},
};

const Operator *find_operator(const char *op, bool equality_only) {
    for (const Operator &o : kOperators) {
        if (equality_only && &o - kOperators > 3) break;
        if (is(op, o.written)) return &o;
    }
    return nullptr;
}

struct Site {
    const char *file;
    uint64_t at;
};

Site site(const nrc_location &loc) { return {loc.file, nrc_location_packed(loc)}; }

nrc_policy_lowered *new_node(nrc_policy_ctx *ctx, const char *kind) {
    auto *node = static_cast<nrc_policy_lowered *>(nrc_policy_alloc(ctx, 1, sizeof(nrc_policy_lowered)));
    if (node) node->kind = kind;
    return node;
}

class Lowering {
  public:
    Lowering(nrc_policy_ctx *ctx, int context) : ctx_(ctx), context_(context) {}

    nrc_policy_lowered *run(const nrc_pred *tree);

  private:
    void note(Site s, const char *code, const char *format, ...) __attribute__((format(printf, 4, 5)));
    const char *fields() const { return nrc_policy_context_fields(context_); }
    bool classifier_allowed(Site s, const char *slot);
    nrc_policy_lowered *bare(const nrc_pred *n);
    nrc_policy_lowered *compare(const nrc_pred *n);
    nrc_policy_lowered *classifier(const nrc_pred *n);
    nrc_policy_lowered *category(const nrc_pred *n, nrc_policy_str flow);
    nrc_policy_lowered *vendor(const nrc_pred *n);
    nrc_policy_lowered *general(const nrc_pred *n, nrc_policy_str flow);
    bool operator_fits(const nrc_pred *n, const nrc_policy_field_info &field, const Operator &op,
                       nrc_policy_str flow);
    bool literal_value(const nrc_policy_field_info &field, const Operator &op, nrc_policy_str flow,
                       const nrc_pred_literal &lit, nrc_policy_value *out);
    nrc_policy_value *values_for(size_t count) {
        return static_cast<nrc_policy_value *>(nrc_policy_alloc(ctx_, count ? count : 1, sizeof(nrc_policy_value)));
    }

    nrc_policy_ctx *ctx_;
    int context_;
};

// Codes beginning with W are warnings, every other code an error.
void Lowering::note(Site s, const char *code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    nrc_policy_addv(ctx_, code[0] == 'W' ? NRC_POLICY_WARNING : NRC_POLICY_ERROR, code, s.file, s.at, format, args);
    va_end(args);
}

// Only rules read classifiers; the other owners are told why not.
bool Lowering::classifier_allowed(Site s, const char *slot) {
    switch (context_) {
    case NRC_POLICY_IN_RULE: return true;
    case NRC_POLICY_IN_RELABEL:
        note(s, "E600", "%s cannot read flow.classifier.%s; only policy rules read classifiers", "a flow_relabel", slot);
        return false;
    case NRC_POLICY_IN_CLASSIFIER:
        note(s, "E600", "%s cannot read flow.classifier.%s; only policy rules read classifiers",
             "a classifier value branch", slot);
        return false;
    default:
        note(s, "E624", "score term %s cannot read flow.classifier.%s; only policy rules read classifiers",
             nrc_policy_quote(ctx_, ctx_->score_term_name), slot);
        return false;
    }
}

nrc_policy_lowered *Lowering::bare(const nrc_pred *n) {
    Site s = site(n->location);
    if (nrc_policy_classifier_field(n->field)) {
        const char *slot = n->field + 11;
        if (classifier_allowed(s, slot))
            note(s, "E601", "flow.classifier.%s read requires ==, !=, in?, or not in", slot);
        return nullptr;
    }
    note(s, "E577", "bare field %s is not a complete NVPolicy predicate",
         nrc_policy_quote(ctx_, flow_name(ctx_, n->field)));
    return nullptr;
}

nrc_policy_lowered *Lowering::compare(const nrc_pred *n) {
    nrc_policy_str flow = flow_name(ctx_, n->field);
    if (ctx_->failed) return nullptr;
    if (is(n->op, "map_has") || is(n->op, "not map_has")) return nrc_policy_map_leaf(ctx_, n, flow.bytes);
    if (nrc_policy_classifier_field(n->field)) return classifier(n);
    if (is(n->op, "in_category") || is(n->op, "not in_category")) return category(n, flow);
    if (is(n->field, "app.vendor")) return vendor(n);
    return general(n, flow);
}

nrc_policy_lowered *Lowering::classifier(const nrc_pred *n) {
    Site s = site(n->location);
    const char *slot = n->field + 11;
    if (!classifier_allowed(s, slot)) return nullptr;
    const Operator *op = find_operator(n->op, true);
    if (!op) {
        note(s, "E601", "operator %s is not supported on flow.classifier.%s; use ==, !=, in?, or not in",
             nrc_policy_quote(ctx_, nrc_policy_bytes(n->op)), slot);
        return nullptr;
    }
    bool valid = false;
    if (!nrc_policy_classifier_declared(ctx_, s.file, s.at, n->field, &valid) || !valid) return nullptr;
    size_t count = 0;
    const nrc_pred_literal *lits = nrc_policy_comparison_literals(ctx_, n, op->membership, false, false, &count);
    nrc_policy_value *values = lits ? values_for(count) : nullptr;
    if (!values) return nullptr;
    bool ok = true;
    for (size_t i = 0; i < count; ++i) ok = nrc_policy_classifier_value(ctx_, n->field, &lits[i], &values[i]) && ok;
    if (!ok) return nullptr;
    return nrc_policy_make_leaf(ctx_, s.file, s.at, nrc_policy_bytes("flow.classifier"), op->leaf, values, count);
}

nrc_policy_lowered *Lowering::category(const nrc_pred *n, nrc_policy_str flow) {
    Site s = site(n->location);
    if (!is(n->field, "app")) {
        note(s, "E578", "in_category? is defined only on flow.app, not %s", flow.bytes);
        return nullptr;
    }
    if (context_ == NRC_POLICY_IN_RELABEL) {
        note(s, "E578", "a flow_relabel cannot read flow.app.in_category?; its flow.app conjunct must use == or in");
        return nullptr;
    }
    nrc_policy_value value{};
    if (!nrc_policy_category_value(ctx_, &n->literal, &value)) return nullptr;
    return nrc_policy_make_leaf(ctx_, s.file, s.at, nrc_policy_bytes("flow.app_category"),
                                is(n->op, "in_category") ? "eq" : "ne", &value, 1);
}

nrc_policy_lowered *Lowering::vendor(const nrc_pred *n) {
    Site s = site(n->location);
    if (!nrc_policy_norruby_1_4(ctx_, s.file, s.at, "flow.app.vendor")) return nullptr;
    if (context_ == NRC_POLICY_IN_RELABEL) {
        note(s, "E615", "a flow_relabel cannot read flow.app.vendor; the vendor follows the app being relabeled");
        return nullptr;
    }
    const Operator *op = find_operator(n->op, true);
    if (!op) {
        note(s, "E615", "operator %s is not supported on flow.app.vendor; use ==, !=, in?, or not in",
             nrc_policy_quote(ctx_, nrc_policy_bytes(n->op)));
        return nullptr;
    }
    size_t count = 0;
    const nrc_pred_literal *lits = nrc_policy_comparison_literals(ctx_, n, op->membership, false, false, &count);
    nrc_policy_value *values = lits ? values_for(count) : nullptr;
    if (!values) return nullptr;
    bool ok = true;
    for (size_t i = 0; i < count; ++i) {
        const nrc_pred_literal &lit = lits[i];
        Site at = site(lit.location);
        nrc_policy_str text = {lit.text, lit.length};
        if (lit.kind != NRC_PRED_LITERAL_STRING) {
            note(at, "E615", "flow.app.vendor compares with string literals, not %s literals", literal_word(lit));
            ok = false;
        } else if (text.length && !nrc_policy_valid_text(text, SIZE_MAX - 1)) {
            note(at, "E579", "flow.app.vendor requires a non-empty valid UTF-8 string without NUL");
            ok = false;
        } else {
            ok = nrc_policy_vendor_value(ctx_, &lit, &values[i]) && ok;
        }
    }
    if (!ok) return nullptr;
    return nrc_policy_make_leaf(ctx_, s.file, s.at, nrc_policy_bytes("flow.app_vendor"), op->leaf, values, count);
}

nrc_policy_lowered *Lowering::general(const nrc_pred *n, nrc_policy_str flow) {
    Site s = site(n->location);
    auto qop = [&] { return nrc_policy_quote(ctx_, nrc_policy_bytes(n->op)); };
    if (n->op && strncmp(n->op, "not ", 4) == 0 && !is(n->op, "not in")) {
        note(s, "E578", "operator %s is not supported in the policy MVP; use !=, not in, or !map(...).has?", qop());
        return nullptr;
    }
    const nrc_policy_field_info *field = nrc_policy_find_field(n->field);
    if (!field || (context_ == NRC_POLICY_IN_RELABEL && !field->relabel)) {
        note(s, "E578", "field %s is not supported in the policy MVP; supported %s fields are %s",
             nrc_policy_quote(ctx_, flow), context_ == NRC_POLICY_IN_RELABEL ? "relabel" : "policy", fields());
        return nullptr;
    }
    const Operator *op = find_operator(n->op, false);
    if (!op) {
        if (is(n->op, "eq") || is(n->op, "ne") || is(n->op, "prefix") || is(n->op, "suffix"))
            note(s, "E578", "operator alias %s is not accepted; use the single NVPolicy spelling", qop());
        else
            note(s, "E578", "operator %s for %s is not supported in the policy MVP; supported operators are %s", qop(),
                 flow.bytes, nrc_policy_operator_choices(field->type));
        return nullptr;
    }
    size_t count = 0;
    const nrc_pred_literal *lits =
        nrc_policy_comparison_literals(ctx_, n, op->membership, op->list_allowed, op->ordered, &count);
    if (!lits || !operator_fits(n, *field, *op, flow)) return nullptr;
    nrc_policy_value *values = values_for(count);
    if (!values) return nullptr;
    bool ok = true;
    for (size_t i = 0; i < count; ++i) ok = literal_value(*field, *op, flow, lits[i], &values[i]) && ok;
    if (!ok) return nullptr;
    return nrc_policy_make_leaf(ctx_, s.file, s.at, flow, op->leaf, values, count);
}

bool Lowering::operator_fits(const nrc_pred *n, const nrc_policy_field_info &field, const Operator &op,
                             nrc_policy_str flow) {
    const char *leaf = op.leaf;
    bool equality = is(leaf, "eq") || is(leaf, "ne");
    bool ordered = equality || op.ordered;
    Site s = site(n->location);
    switch (field.type) {
    case NRC_FIELD_APP:
    case NRC_FIELD_TEXT:
        if (equality) return true;
        note(s, "E578", "%s %s", flow.bytes, "supports only ==, in, !=, and not in");
        return false;
    case NRC_FIELD_IP:
        if (equality || is(leaf, "cidr")) return true;
        note(s, "E578", "%s %s", flow.bytes, "supports address equality or positive in_cidr");
        return false;
    case NRC_FIELD_PORT:
    case NRC_FIELD_PROTOCOL:
        if (ordered) return true;
        note(s, "E578", "%s %s", flow.bytes, "supports ==, in, !=, not in, <, <=, >, and >=");
        return false;
    case NRC_FIELD_MAC:
        if (equality) return true;
        note(s, "E578", "%s %s", flow.bytes, "supports ==, in, !=, not in, and map(...).has?");
        return false;
    case NRC_FIELD_U32:
    case NRC_FIELD_BUILD:
        if (ordered && !(field.type == NRC_FIELD_BUILD && op.membership)) return true;
        note(s, "E578", "%s supports %s", flow.bytes, nrc_policy_operator_choices(field.type));
        return false;
    default: {
        bool fits = equality || (field.type == NRC_FIELD_HOSTNAME &&
                                 (is(leaf, "contains") || is(leaf, "prefix") || is(leaf, "suffix"))) ||
                    (field.type == NRC_FIELD_SNI && (is(leaf, "contains") || is(leaf, "suffix") || is(leaf, "domain"))) ||
                    (field.type == NRC_FIELD_JA4 && is(leaf, "prefix"));
        if (!fits)
            note(s, "E578", "%s operator %s is not supported", flow.bytes,
                 nrc_policy_quote(ctx_, nrc_policy_bytes(n->op)));
        return fits;
    }
    }
}

// Decimal ASCII digits only, at most maximum.
bool whole_number(const char *text, uint64_t maximum, uint64_t *out) {
    if (!text || !*text) return false;
    uint64_t value = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > maximum) return false;
    }
    *out = value;
    return true;
}

bool Lowering::literal_value(const nrc_policy_field_info &field, const Operator &op, nrc_policy_str flow,
                             const nrc_pred_literal &lit, nrc_policy_value *out) {
    Site s = site(lit.location);
    nrc_policy_str text = {lit.text ? lit.text : "", lit.text ? lit.length : 0};
    bool is_text = lit.kind == NRC_PRED_LITERAL_STRING;
    switch (field.type) {
    case NRC_FIELD_APP: {
        if (!is_text) {
            note(s, "E578", "%s accepts app names or slugs, not %s literals", flow.bytes, literal_word(lit));
            return false;
        }
        if (nrc_policy_equal(text, nrc_policy_bytes("https")) && !nrc_policy_map_get(&ctx_->resolver, text)) {
            note(s, "E578", "the https app alias is not supported; name the live app explicitly");
            return false;
        }
        return nrc_policy_app_value(ctx_, s.file, s.at, text, out);
    }
    case NRC_FIELD_IP: {
        if (!is_text) {
            note(s, "E579", "%s requires an IP string literal", flow.bytes);
            return false;
        }
        const char *family = nullptr;
        bool cidr = is(op.leaf, "cidr");
        if (nrc_policy_parse_ip(ctx_, text, out, &family) && is(family, cidr ? "ip_cidr" : "ip_address")) return true;
        note(s, "E579", "%s value %s must be a valid %s without a zone", flow.bytes, nrc_policy_quote(ctx_, text),
             cidr ? "canonical CIDR" : "IP address");
        return false;
    }
    case NRC_FIELD_PORT:
    case NRC_FIELD_U32:
    case NRC_FIELD_BUILD: {
        if (lit.kind != NRC_PRED_LITERAL_NUMBER) {
            note(s, "E579", "%s requires an integer literal", flow.bytes);
            return false;
        }
        uint32_t maximum = field.type == NRC_FIELD_PORT ? 65535u : 4294967295u;
        uint64_t value = 0;
        if (!whole_number(lit.number_text, maximum, &value)) {
            note(s, "E579", "%s value %s must be 0..%u", flow.bytes,
                 nrc_policy_quote(ctx_, nrc_policy_bytes(lit.number_text)), maximum);
            return false;
        }
        *out = nrc_policy_number_value(field.type == NRC_FIELD_PORT ? "port" : "u32", static_cast<uint32_t>(value));
        return true;
    }
    case NRC_FIELD_PROTOCOL: {
        uint64_t number = 0;
        if (lit.kind == NRC_PRED_LITERAL_NUMBER) {
            if (!whole_number(lit.number_text, 255, &number)) {
                note(s, "E579", "flow.proto value %s must be 0..255",
                     nrc_policy_quote(ctx_, nrc_policy_bytes(lit.number_text)));
                return false;
            }
            if (number == 1 || number == 6 || number == 17 || number == 58 || number == 132) {
                note(s, "E578", "protocol number %u has a required named spelling", static_cast<unsigned>(number));
                return false;
            }
        } else if (is_text) {
            static const struct {
                const char *name;
                uint32_t number;
            } kNamed[] = {{"icmp", 1}, {"tcp", 6}, {"udp", 17}, {"icmpv6", 58}, {"sctp", 132}};
            bool found = false;
            for (const auto &p : kNamed) {
                if (nrc_policy_equal(text, nrc_policy_bytes(p.name))) {
                    number = p.number;
                    found = true;
                }
            }
            if (!found) {
                note(s, "E579", "unknown named protocol %s; use tcp, udp, icmp, icmpv6, sctp, or an IANA number",
                     nrc_policy_quote(ctx_, text));
                return false;
            }
        } else {
            note(s, "E579", "flow.proto requires a named protocol or IANA number");
            return false;
        }
        *out = nrc_policy_number_value("protocol", static_cast<uint32_t>(number));
        return true;
    }
    case NRC_FIELD_MAC:
        if (!is_text) {
            note(s, "E579", "%s requires a MAC string literal", flow.bytes);
            return false;
        }
        if (nrc_policy_parse_mac(ctx_, text, out)) return true;
        note(s, "E579", "%s value %s must use six colon-separated octets", flow.bytes, nrc_policy_quote(ctx_, text));
        return false;
    case NRC_FIELD_HOSTNAME:
    case NRC_FIELD_TEXT:
    case NRC_FIELD_SNI:
    case NRC_FIELD_JA4: {
        bool equality = is(op.leaf, "eq") || is(op.leaf, "ne");
        if (!is_text || (text.length == 0 && !equality) ||
            (text.length && !nrc_policy_valid_text(text, SIZE_MAX - 1))) {
            note(s, "E579", "%s requires a non-empty valid UTF-8 string without NUL", flow.bytes);
            return false;
        }
        if (field.type == NRC_FIELD_HOSTNAME) {
            if (text.length > 255) {
                note(s, "E576", "%s literal is %zu bytes; maximum is %u", flow.bytes, text.length, 255u);
                return false;
            }
            for (size_t i = 0; i < text.length; ++i) {
                if (text.bytes[i] >= 'A' && text.bytes[i] <= 'Z') {
                    note(s, "W571", "hostname literal %s contains upper-case ASCII", nrc_policy_quote(ctx_, text));
                    break;
                }
            }
        }
        if (field.type == NRC_FIELD_SNI && is(op.leaf, "domain") && strspn(text.bytes, ".") == text.length) {
            note(s, "E579", "DOMAIN literal must not be empty after removing trailing dots");
            return false;
        }
        *out = nrc_policy_text_value(ctx_, field.type == NRC_FIELD_HOSTNAME ? "hostname" : "text", text);
        return !ctx_->failed;
    }
    default: nrc_policy_internal(ctx_, "invalid policy field type"); return false;
    }
}

// Operands that are "and"/"or" nodes of the same operator give their operands in place.
nrc_policy_lowered *combine(nrc_policy_ctx *ctx, const char *op, nrc_policy_lowered *left, nrc_policy_lowered *right) {
    nrc_policy_lowered *parts[2] = {left, right};
    uint64_t count = 0;
    for (nrc_policy_lowered *p : parts) {
        uint64_t add = is(p->kind, op) ? p->child_count : 1;
        if (count > UINT64_MAX - add || count + add > SIZE_MAX / sizeof(nrc_policy_lowered *)) {
            nrc_policy_internal(ctx, "policy condition size overflow");
            return nullptr;
        }
        count += add;
    }
    nrc_policy_lowered *node = new_node(ctx, op);
    auto *children = static_cast<nrc_policy_lowered **>(nrc_policy_alloc(ctx, count, sizeof(nrc_policy_lowered *)));
    if (!node || !children) return nullptr;
    uint64_t at = 0;
    for (nrc_policy_lowered *p : parts) {
        if (is(p->kind, op)) {
            for (uint64_t i = 0; i < p->child_count; ++i) children[at++] = p->children[i];
        } else {
            children[at++] = p;
        }
    }
    node->child_count = count;
    node->children = children;
    return node;
}

nrc_policy_lowered *Lowering::run(const nrc_pred *tree) {
    struct Frame {
        const nrc_pred *node;
        bool operands_done;
    };
    // Depth first, left before right, so the notes come out in source order. A failed
    // node leaves null on the result stack; any null below makes its ancestors null.
    nrc_work_stack<Frame> work;
    nrc_work_stack<nrc_policy_lowered *> results;
    bool memory = work.push({tree, false});
    while (memory && !work.empty() && !ctx_->failed) {
        Frame f = work.pop();
        const nrc_pred *n = f.node;
        if (!n) {
            nrc_policy_internal(ctx_, "missing policy condition tree");
            break;
        }
        nrc_policy_lowered *out = nullptr;
        Site s = site(n->location);
        switch (n->kind) {
        case NRC_PRED_CONNECTIVE:
            if (!is(n->op, "and") && !is(n->op, "or")) {
                note(s, "E577", "unsupported boolean operator %s; NVPolicy accepts and and or",
                     nrc_policy_quote(ctx_, nrc_policy_bytes(n->op)));
                break;
            }
            if (!f.operands_done) {
                memory = work.push({n, true}) && work.push({n->right, false}) && work.push({n->left, false});
                continue;
            } else {
                nrc_policy_lowered *right = results.pop();
                nrc_policy_lowered *left = results.pop();
                if (left && right) out = combine(ctx_, is(n->op, "and") ? "and" : "or", left, right);
            }
            break;
        case NRC_PRED_NOT: note(s, "E577", "general not is not supported; use !=, not in, or !map(...).has?"); break;
        case NRC_PRED_FIELD: out = bare(n); break;
        case NRC_PRED_COMPARE: out = compare(n); break;
        case NRC_PRED_KV_HAS:
            note(s, "E578", "kv_has is not supported in the policy MVP; use and, or, parentheses, or comparisons on %s",
                 fields());
            break;
        case NRC_PRED_KV_COUNT:
            note(s, "E578",
                 "kv count is not supported in the policy MVP; use and, or, parentheses, or comparisons on %s",
                 fields());
            break;
        default: nrc_policy_internal(ctx_, "invalid policy predicate kind"); break;
        }
        memory = results.push(out);
    }
    if (!memory) nrc_policy_internal(ctx_, "out of memory");
    if (ctx_->failed || results.size() != 1) return nullptr;
    return results.pop();
}

}  // namespace

nrc_policy_lowered *nrc_policy_lower_condition(nrc_policy_ctx *ctx, const nrc_pred *tree, int context) {
    if (ctx->failed) return nullptr;
    if (nrc_diag_has_error(ctx->diag) || (ctx->diag && ctx->diag->code)) {
        ctx->failed = true;
        return nullptr;
    }
    if (!tree || !ctx->result) return nullptr;
    return Lowering(ctx, context).run(tree);
}

const nrc_pred_literal *nrc_policy_comparison_literals(nrc_policy_ctx *ctx, const nrc_pred *node, bool membership,
                                                       bool list_allowed, bool ordered, size_t *count) {
    static const nrc_pred_literal kNone{};
    *count = 0;
    if (ctx->failed) return nullptr;
    Site s = site(node->location);
    auto qop = [&] { return nrc_policy_quote(ctx, nrc_policy_bytes(node->op)); };
    const nrc_pred_literal *lits = &node->literal;
    size_t n = 1;
    if (node->list_flag) {
        if (membership && node->list_count == 0) {
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", s.file, s.at, "operator %s requires a non-empty list", qop());
            return nullptr;
        }
        if (!membership && (ordered || !list_allowed)) {
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E578", s.file, s.at, "operator %s requires one scalar value", qop());
            return nullptr;
        }
        if (node->list_count && !node->list) {
            nrc_policy_internal(ctx, "missing policy condition values");
            return nullptr;
        }
        lits = node->list_count ? node->list : &kNone;
        n = node->list_count;
    } else if (node->literal.kind > NRC_PRED_LITERAL_BOOL) {
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", s.file, s.at, "operator %s requires a value", qop());
        return nullptr;
    }
    bool ok = true;
    for (size_t i = 0; membership && i < n; ++i) {
        if (lits[i].kind == NRC_PRED_LITERAL_STRING && lits[i].length == 0) {
            Site at = site(lits[i].location);
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", at.file, at.at, "membership requires non-empty text literals");
            ok = false;
        }
    }
    if (!ok || ctx->failed) return nullptr;
    *count = n;
    return lits;
}
