#include "testdriver/record_dump.h"

#include <charconv>
#include <cinttypes>
#include <cstring>
#include <utility>
#include <vector>

#include "frontend/decl_collect.h"
#include "testdriver/json_text.h"

namespace nrc::testdriver {

namespace {

// A small JSON tree, printed with two-space indentation. Scalars, lists of scalars
// and objects of up to four of those stay on one line, so a golden file reads like
// the record.
struct Json {
    enum Type { kScalar, kArray, kObject } type = kScalar;
    std::string scalar;  // already JSON text
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    static Json raw(std::string text) {
        Json j;
        j.scalar = std::move(text);
        return j;
    }
    static Json array() {
        Json j;
        j.type = kArray;
        return j;
    }
    static Json object() {
        Json j;
        j.type = kObject;
        return j;
    }
    Json &add(const char *key, Json value) {
        members.emplace_back(key, std::move(value));
        return *this;
    }
    Json &push(Json value) {
        items.push_back(std::move(value));
        return *this;
    }
};

bool one_line(const Json &j) {
    if (j.type == Json::kScalar) return true;
    if (j.type == Json::kArray) {
        for (const Json &i : j.items)
            if (i.type != Json::kScalar) return false;
        return true;
    }
    if (j.members.size() > 4) return false;
    for (const auto &m : j.members)
        if (m.second.type == Json::kObject || !one_line(m.second)) return false;
    return true;
}

void print(std::string &out, const Json &j, size_t indent) {
    if (j.type == Json::kScalar) {
        out += j.scalar;
        return;
    }
    bool is_array = j.type == Json::kArray;
    size_t n = is_array ? j.items.size() : j.members.size();
    out += is_array ? '[' : '{';
    bool inline_form = one_line(j);
    std::string pad(indent + 2, ' ');
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        if (inline_form) {
            if (i) out += ' ';
        } else {
            out += '\n';
            out += pad;
        }
        if (is_array) {
            print(out, j.items[i], indent + 2);
        } else {
            json_string(out, j.members[i].first.c_str());
            out += ": ";
            print(out, j.members[i].second, indent + 2);
        }
    }
    if (!inline_form && n) {
        out += '\n';
        out += std::string(indent, ' ');
    }
    out += is_array ? ']' : '}';
}

Json text(const char *s) {
    if (!s) return Json::raw("null");
    std::string out;
    json_string(out, s);
    return Json::raw(std::move(out));
}

// A text that may hold NUL bytes, with its length.
Json bytes(const char *s, size_t n) {
    if (!s) return Json::raw("null");
    std::string out;
    json_string(out, s, n);
    return Json::raw(std::move(out));
}

Json integer(int64_t v) { return Json::raw(std::to_string(v)); }
Json flag(uint64_t v) { return Json::raw(v ? "true" : "false"); }

Json number(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, res.ptr);
    // A float keeps a fraction or exponent, so it never reads as an integer.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return Json::raw(std::move(s));
}

Json where(const nrc_location &loc) {
    if (!loc.file) return Json::raw("null");
    std::string at = loc.file;
    at += ':' + std::to_string(loc.line) + ':' + std::to_string(loc.column);
    return text(at.c_str());
}

Json texts(const nrc_text_list &list) {
    Json j = Json::array();
    for (size_t i = 0; i < list.count; ++i) j.push(text(list.items[i]));
    return j;
}

Json selectors(const nrc_selector_list &list) {
    Json j = Json::array();
    for (size_t i = 0; i < list.count; ++i) {
        const nrc_selector &s = list.items[i];
        j.push(Json::object().add("pattern", text(s.pattern)).add("glob", flag(s.glob)).add("at", where(s.location)));
    }
    return j;
}

Json replacement(const nrc_replacement &r) {
    return Json::object()
        .add("replaces", texts(r.replaces))
        .add("has_replaces", flag(r.has_replaces))
        .add("except", texts(r.except))
        .add("has_except", flag(r.has_except));
}

Json block(const nrc_block_ref &b) {
    Json j = Json::object().add("present", flag(b.present));
    if (b.present) j.add("at", where(b.location));
    return j;
}

Json literal(const nrc_literal &l) {
    switch (l.kind) {
    case NRC_LITERAL_NIL: return Json::raw("null");
    case NRC_LITERAL_BOOL: return flag(l.boolean);
    case NRC_LITERAL_INTEGER: return integer(l.integer);
    case NRC_LITERAL_FLOAT: return number(l.number);
    case NRC_LITERAL_STRING: return bytes(l.string.bytes, l.string.length);
    case NRC_LITERAL_ARRAY: {
        Json j = Json::array();
        for (size_t i = 0; i < l.array.count; ++i) j.push(literal(l.array.items[i]));
        return j;
    }
    case NRC_LITERAL_HASH: {
        Json j = Json::object();
        for (size_t i = 0; i < l.hash.count; ++i)
            j.add(l.hash.entries[i].key, l.hash.entries[i].value ? literal(*l.hash.entries[i].value)
                                                                 : Json::raw("null"));
        return j;
    }
    }
    return Json::raw("\"?literal " + std::to_string(l.kind) + "\"");
}

const char *const kExprKinds[] = {"literal", "field", "winning_app", "capture", "payload", "duration", "seconds", "kv"};
const char *const kOpKinds[] = {"set", "set_if_absent", "delete", "get", "has", "incr", "count"};

Json operation(const nrc_kv_op &op);

Json expression(const nrc_expr *e) {
    if (!e) return Json::raw("null");
    Json j = Json::object();
    j.add("kind", e->kind < 8 ? text(kExprKinds[e->kind]) : integer(e->kind));
    switch (e->kind) {
    case NRC_EXPR_LITERAL: j.add("value", literal(e->literal)); break;
    case NRC_EXPR_FIELD:
    case NRC_EXPR_CAPTURE: j.add("name", text(e->name)); break;
    case NRC_EXPR_PAYLOAD: j.add("offset", integer(e->payload.offset)).add("width", integer(e->payload.width)); break;
    case NRC_EXPR_DURATION: j.add("seconds", Json::raw(std::to_string(e->seconds))); break;
    case NRC_EXPR_SECONDS: j.add("of", expression(e->inner)); break;
    case NRC_EXPR_KV: j.add("read", e->kv ? operation(*e->kv) : Json::raw("null")); break;
    default: break;
    }
    if (e->text) j.add("text", text(e->text));
    return j;
}

Json operation(const nrc_kv_op &op) {
    Json keys = Json::array();
    for (size_t i = 0; i < op.key_count; ++i)
        keys.push(Json::object().add("name", text(op.keys[i].name)).add("value", expression(&op.keys[i].expression)));
    return Json::object()
        .add("op", op.kind < 7 ? text(kOpKinds[op.kind]) : integer(op.kind))
        .add("table", text(op.table))
        .add("at", where(op.location))
        .add("keys", std::move(keys))
        .add("value", expression(op.value))
        .add("ttl", expression(op.ttl));
}

Json operations(const nrc_kv_op_list &list) {
    Json j = Json::array();
    for (size_t i = 0; i < list.count; ++i) j.push(operation(list.items[i]));
    return j;
}

Json category(const nrc_category_node &n) {
    Json children = Json::array();
    for (size_t i = 0; i < n.child_count; ++i) children.push(category(n.children[i]));
    return Json::object()
        .add("name", text(n.name))
        .add("display_name", text(n.display_name))
        .add("description", bytes(n.description, n.description_length))
        .add("icon", bytes(n.icon, n.icon_length))
        .add("at", where(n.location))
        .add("children", std::move(children));
}

Json fields(const nrc_decl &d) {
    Json f = Json::object();
    switch (d.kind) {
    case NRC_DECL_APP: {
        const nrc_decl_app &a = d.app;
        f.add("id", integer(a.id)).add("slug", text(a.slug)).add("vendor", text(a.vendor));
        f.add("categories", texts(a.categories)).add("countries", texts(a.countries));
        f.add("metadata", literal(a.metadata));
        break;
    }
    case NRC_DECL_CATEGORY: return category(d.category.root);
    case NRC_DECL_VENDOR: f.add("icon", bytes(d.vendor.icon, d.vendor.icon_length)); break;
    case NRC_DECL_CLASSIFIER: {
        const nrc_decl_classifier &c = d.classifier;
        f.add("input", text(c.input)).add("match", text(c.match)).add("order", text(c.order));
        f.add("default_replacement", replacement(c.default_replacement));
        Json entries = Json::array();
        for (size_t i = 0; i < c.entry_count; ++i) {
            const nrc_classifier_entry &e = c.entries[i];
            entries.push(Json::object()
                             .add("value", text(e.value))
                             .add("app", text(e.app))
                             .add("op", text(e.op))
                             .add("replacement", replacement(e.replacement))
                             .add("at", where(e.location)));
        }
        f.add("entries", std::move(entries));
        break;
    }
    case NRC_DECL_PROBE: {
        const nrc_decl_probe &p = d.probe;
        f.add("kind", text(p.kind)).add("source", text(p.source)).add("transport", text(p.transport));
        f.add("direction", text(p.direction)).add("classifier_lookups", texts(p.classifier_lookups));
        f.add("packet_budget", integer(p.packet_budget)).add("step", block(p.step));
        break;
    }
    case NRC_DECL_SIGNATURE: {
        const nrc_decl_signature &s = d.signature;
        f.add("app", text(s.app)).add("transport", text(s.transport)).add("direction", text(s.direction));
        f.add("match_buffer", text(s.match_buffer)).add("priority", integer(s.priority));
        f.add("packet_budget", integer(s.packet_budget)).add("replacement", replacement(s.replacement));
        f.add("probes", texts(s.probes));
        f.add("budget_has_payload_bytes", flag(s.budget_has_payload_bytes));
        f.add("budget_has_captures", flag(s.budget_has_captures));
        f.add("where", block(s.where)).add("sequence", block(s.sequence)).add("matches", block(s.matches));
        f.add("kv_actions", operations(s.kv_actions));
        f.add("accept_as", s.accept_as ? operation(*s.accept_as) : Json::raw("null"));
        break;
    }
    case NRC_DECL_EFFECT:
        f.add("where", block(d.effect.where)).add("kv_actions", operations(d.effect.kv_actions));
        f.add("tally", flag(d.effect.tally));
        break;
    case NRC_DECL_RELABEL: {
        const nrc_decl_relabel &r = d.relabel;
        f.add("where", block(r.where)).add("priority", integer(r.priority));
        f.add("set_app_count", integer(r.set_app_count)).add("set_app", text(r.set_app));
        break;
    }
    case NRC_DECL_KV_TABLE: {
        const nrc_decl_kv_table &t = d.kv_table;
        Json key = Json::array();
        for (size_t i = 0; i < t.key_field_count; ++i) {
            const nrc_kv_field &k = t.key_fields[i];
            key.push(Json::object().add("name", text(k.name)).add("type", text(k.type)).add("width", integer(k.width)));
        }
        f.add("key", std::move(key)).add("value_type", text(t.value_type)).add("value_width", integer(t.value_width));
        f.add("capacity", integer(t.capacity)).add("ttl_seconds", integer(t.ttl_seconds));
        f.add("refresh", text(t.refresh)).add("eviction", text(t.eviction));
        f.add("writers", selectors(t.writers)).add("readers", selectors(t.readers));
        f.add("counter", flag(t.counter)).add("window_seconds", integer(t.window_seconds));
        f.add("buckets", integer(t.buckets)).add("width", text(t.width));
        break;
    }
    case NRC_DECL_SPLIT: {
        const nrc_decl_split &s = d.split;
        f.add("id", integer(s.id)).add("bucket_index", integer(s.bucket_index));
        f.add("min_pattern_length", integer(s.min_pattern_length)).add("has_id", flag(s.has_id));
        f.add("unanchored", flag(s.unanchored)).add("transport_protocol", text(s.transport_protocol));
        f.add("match_buffer", text(s.match_buffer)).add("stage", text(s.stage)).add("region", text(s.region));
        f.add("signatures", selectors(s.signatures)).add("classifier_lookups", selectors(s.classifier_lookups));
        break;
    }
    case NRC_DECL_BUNDLE: f.add("included", selectors(d.bundle.included)); break;
    default: break;
    }
    return f;
}

}  // namespace

// Each record's head stays on its first line (kind, name, location), as the record
// heads have always been dumped; its kind's fields follow, one per line.
std::string records_json(const nrc_ir &ir) {
    if (!ir.first) return "[]";
    std::string out = "[";
    for (const nrc_decl *d = ir.first; d; d = d->next) {
        out += d == ir.first ? "\n    " : ",\n    ";
        out += "{\"kind\": " + std::to_string(d->kind) + ", \"name\": ";
        json_string(out, d->name);
        out += ", \"location\": ";
        json_string(out, d->location.file);
        out += ", \"line\": " + std::to_string(d->location.line) +
               ", \"column\": " + std::to_string(d->location.column) + ", \"fields\": ";
        print(out, fields(*d), 4);
        out += "}";
    }
    return out + "\n  ]";
}

}  // namespace nrc::testdriver
