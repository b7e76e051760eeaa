// Building one catalogue from schema documents or a catalogue document, overlaying
// catalogues, normalising, and validating a catalogue against generated schemas.
#include <algorithm>
#include <cstdio>

#include "catalog/catalog_model.h"
#include "policy/sort.h"
#include "verify/abi9_digest.h"

namespace nrc::catalog {

namespace {

template <typename T, typename Less>
void sort_go(std::vector<T> &items, Less less) {
    struct ctx {
        std::vector<T> *items;
        Less *less;
    } c{&items, &less};
    nrc_sort_go(
        items.size(),
        [](void *d, uint64_t i, uint64_t j) {
            auto *c = static_cast<ctx *>(d);
            return (*c->less)((*c->items)[i], (*c->items)[j]);
        },
        [](void *d, uint64_t i, uint64_t j) {
            auto *c = static_cast<ctx *>(d);
            std::swap((*c->items)[i], (*c->items)[j]);
        },
        &c);
}

// Stable by (id, schema_version, fingerprint), then repeats dropped.
void tidy_producers(std::vector<field_producer> &list) {
    std::stable_sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

void tidy_ids(std::vector<uint32_t> &ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

std::vector<std::optional<std::string>> normalize_ops(const std::vector<std::optional<std::string>> &ops) {
    std::vector<std::string> kept;
    for (const auto &op : ops) {
        std::string o = lower(op.value_or(""));
        if (o == "eq") o = "==";
        else if (o == "ne") o = "!=";
        else if (o == "prefix") o = "startswith";
        else if (o == "suffix") o = "endswith";
        if (o.empty() || std::find(kept.begin(), kept.end(), o) != kept.end()) continue;
        kept.push_back(o);
    }
    std::sort(kept.begin(), kept.end());
    return {kept.begin(), kept.end()};
}

std::string joined(const std::vector<std::optional<std::string>> &ops, const char *sep) {
    std::string out;
    for (size_t i = 0; i < ops.size(); ++i) out += (i ? sep : "") + ops[i].value_or("");
    return out;
}

std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == 8) out += "\\b";
        else if (c == 9) out += "\\t";
        else if (c == 10) out += "\\n";
        else if (c == 12) out += "\\f";
        else if (c == 13) out += "\\r";
        else if (c < 32 || c == '<' || c == '>' || c == '&') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string schema_field_name(const schema_field &f) {
    if (!f.canonical_name.empty()) return f.canonical_name;
    if (!f.canonical.empty()) return f.canonical;
    return f.name;
}

std::string u(uint32_t v) { return std::to_string(v); }

// Adds the entries the receiving field does not hold yet.
void receive(field &to, const std::vector<field_producer> &entries) {
    for (const field_producer &e : entries) {
        if (std::find(to.producers.begin(), to.producers.end(), e) == to.producers.end()) to.producers.push_back(e);
    }
    tidy_producers(to.producers);
}

const std::string &first_producer_id(const field &f) {
    static const std::string empty;
    return f.producers.empty() ? empty : f.producers[0].id;
}

}  // namespace

std::string fingerprint(const schema_file &schema, uint32_t version) {
    struct entry {
        std::string name;
        uint32_t id;
        std::string type, storage;
    };
    std::vector<entry> entries;
    for (const schema_field &f : schema.fields) {
        std::string name = schema_field_name(f);
        entries.push_back({name, fnv1a(name), normalized_type(f.type), lower(f.storage)});
    }
    sort_go(entries, [](const entry &a, const entry &b) { return a.name < b.name; });
    std::string text = "{\"producer_id\":" + json_string(schema.producer_id) + ",\"schema_version\":" + u(version) +
                       ",\"fields\":";
    if (entries.empty()) {
        text += "null";
    } else {
        text += "[";
        for (size_t i = 0; i < entries.size(); ++i) {
            const entry &e = entries[i];
            text += (i ? ",{\"name\":" : "{\"name\":") + json_string(e.name) + ",\"id\":" + u(e.id) +
                    ",\"type\":" + json_string(e.type);
            if (!e.storage.empty()) text += ",\"storage\":" + json_string(e.storage);
            text += "}";
        }
        text += "]";
    }
    text += "}";
    uint8_t digest[32];
    nvsg_abi9_sha256(text.data(), text.size(), digest);
    char hex[17];
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

void normalize(model &m) {
    for (size_t i = 0; i < m.fields.size(); ++i) {
        field &f = m.fields[i];
        if (f.name.empty()) fail("field missing canonical_name");
        uint32_t h = fnv1a(f.name);
        if (f.id == 0) f.id = h;
        if (f.id != h)
            fail("field " + quote(f.name) + " explicit id 0x" + hex32(f.id) + " does not match FNV-1a canonical id 0x" +
                 hex32(h));
        f.type = normalized_type(f.type);
        f.storage = lower(f.storage);
        f.ops = normalize_ops(f.ops);
        if (f.producers.empty()) {
            for (const producer &p : m.producers) {
                for (uint32_t id : p.field_ids) {
                    if (id == f.id) f.producers.push_back({p.id, p.version, p.fingerprint});
                }
            }
        }
        std::stable_sort(f.producers.begin(), f.producers.end());
        for (size_t j = 0; j < i; ++j) {
            if (m.fields[j].id == f.id && m.fields[j].name != f.name)
                fail("field id 0x" + hex32(f.id) + " collision between " + quote(m.fields[j].name) + " and " +
                     quote(f.name));
        }
        for (size_t j = 0; j < i; ++j) {
            if (m.fields[j].name != f.name) continue;
            if (m.fields[j].type != f.type)
                fail("field " + quote(f.name) + " has conflicting types " + quote(m.fields[j].type) + " and " +
                     quote(f.type));
            receive(m.fields[j], f.producers);
            break;
        }
    }
    sort_go(m.fields, [](const field &a, const field &b) {
        if (a.name != b.name) return a.name < b.name;
        const std::string &pa = first_producer_id(a), &pb = first_producer_id(b);
        if (pa != pb) return pa < pb;
        uint32_t va = a.producers.empty() ? 0 : a.producers[0].version;
        uint32_t vb = b.producers.empty() ? 0 : b.producers[0].version;
        if (va != vb) return va < vb;
        return a.id < b.id;
    });
    sort_go(m.producers, [](const producer &a, const producer &b) { return a.id < b.id; });
    for (size_t i = 1; i < m.fields.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (m.fields[j].name == m.fields[i].name) {
                receive(m.fields[j], m.fields[i].producers);
                break;
            }
        }
    }
}

model merge_schemas(const std::vector<schema_file> &schemas) {
    model m;
    for (const schema_file &s : schemas) {
        uint32_t version;
        try {
            version = uint32_any(s.schema_version);
        } catch (const catalog_error &e) {
            fail("producer " + quote(s.producer_id) + " schema_version: " + e.message);
        }
        std::string fp = s.fingerprint.empty() ? fingerprint(s, version) : s.fingerprint;
        size_t pi = m.producers.size();
        for (size_t i = 0; i < m.producers.size(); ++i) {
            if (m.producers[i].id == s.producer_id) pi = i;
        }
        if (pi == m.producers.size()) {
            m.producers.push_back({s.producer_id, version, fp, {}});
        } else if (m.producers[pi].version != version || m.producers[pi].fingerprint != fp) {
            fail("producer " + quote(s.producer_id) + " has conflicting schema identities " + u(m.producers[pi].version) +
                 "/" + m.producers[pi].fingerprint + " and " + u(version) + "/" + fp);
        }
        for (const schema_field &sf : s.fields) {
            std::string name = schema_field_name(sf);
            if (name.empty()) fail("producer " + quote(s.producer_id) + " has field without canonical_name");
            uint32_t id;
            try {
                id = field_id_value(sf.id, name);
            } catch (const catalog_error &e) {
                fail("field " + quote(name) + " id: " + e.message);
            }
            std::string type = normalized_type(sf.type);
            if (type.empty()) fail("field " + quote(name) + " missing type");
            m.producers[pi].field_ids.push_back(id);
            field_producer entry{s.producer_id, version, fp};
            auto existing = std::find_if(m.fields.begin(), m.fields.end(), [&](const field &f) { return f.name == name; });
            if (existing == m.fields.end()) {
                field f;
                f.name = name;
                f.id = id;
                f.type = type;
                f.storage = lower(sf.storage);
                if (sf.max_len) {
                    try {
                        f.max_len = uint32_any(sf.max_len);
                    } catch (const catalog_error &) {
                        f.max_len = 0;
                    }
                }
                f.json_key = sf.json_key;
                f.ops = normalize_ops(sf.ops);
                f.producers.push_back(entry);
                m.fields.push_back(std::move(f));
            } else if (existing->type != type) {
                fail("field " + quote(name) + " has conflicting types " + quote(existing->type) + " and " + quote(type));
            } else if (existing->id != id) {
                fail("field " + quote(name) + " has conflicting ids 0x" + hex32(existing->id) + " and 0x" + hex32(id));
            } else {
                existing->producers.push_back(entry);
            }
        }
        tidy_ids(m.producers[pi].field_ids);
    }
    for (field &f : m.fields) tidy_producers(f.producers);
    normalize(m);
    return m;
}

model parse_schema_catalog(const nrc_json_node *root) {
    std::vector<schema_file> schemas;
    if (root->kind == NRC_JSON_ARRAY && root->child_count > 0) {
        for (const nrc_json_node *e = root->first_child; e; e = e->next) schemas.push_back(parse_schema(e));
        return merge_schemas(schemas);
    }
    schemas.push_back(parse_schema(root));
    if (schemas[0].fields.empty()) fail("schema has no fields");
    return merge_schemas(schemas);
}

model decoded_catalog(const catalog_doc &doc, bool lenient) {
    model m;
    m.producers = doc.producers;
    for (const catalog_field &cf : doc.fields) {
        field f = cf.f;
        if (lenient) {
            try {
                f.id = field_id_value(cf.id, f.name);
            } catch (const catalog_error &e) {
                fail("field " + quote(f.name) + " id: " + e.message);
            }
            f.max_len = 0;
            if (cf.max_len) {
                try {
                    f.max_len = uint32_any(cf.max_len);
                } catch (const catalog_error &) {
                    f.max_len = 0;
                }
            }
        }
        m.fields.push_back(std::move(f));
    }
    normalize(m);
    return m;
}

model merge_catalogs(const std::vector<model> &inputs) {
    model m;
    for (const model &in : inputs) {
        for (const producer &p : in.producers) {
            m.producers.erase(std::remove_if(m.producers.begin(), m.producers.end(),
                                             [&](const producer &q) { return q.id == p.id; }),
                              m.producers.end());
            m.producers.push_back(p);
        }
        for (const field &f : in.fields) {
            auto e = std::find_if(m.fields.begin(), m.fields.end(), [&](const field &x) { return x.name == f.name; });
            if (e == m.fields.end()) {
                m.fields.push_back(f);
                continue;
            }
            const std::string n = quote(f.name);
            if (e->id != f.id)
                fail("field " + n + " has conflicting ids 0x" + hex32(e->id) + " and 0x" + hex32(f.id));
            if (e->type != f.type) fail("field " + n + " has conflicting types " + quote(e->type) + " and " + quote(f.type));
            if (e->storage != f.storage)
                fail("field " + n + " has conflicting storage " + quote(e->storage) + " and " + quote(f.storage));
            if (e->max_len != f.max_len)
                fail("field " + n + " has conflicting max_len " + u(e->max_len) + " and " + u(f.max_len));
            if (e->json_key.value_or("") != f.json_key.value_or(""))
                fail("field " + n + " has conflicting json_key " + quote(e->json_key.value_or("")) + " and " +
                     quote(f.json_key.value_or("")));
            if (joined(e->ops, "\n") != joined(f.ops, "\n"))
                fail("field " + n + " has conflicting ops [" + joined(e->ops, ",") + "] and [" + joined(f.ops, ",") + "]");
            e->producers.erase(std::remove_if(e->producers.begin(), e->producers.end(),
                                              [&](const field_producer &x) {
                                                  return std::any_of(f.producers.begin(), f.producers.end(),
                                                                     [&](const field_producer &y) { return y.id == x.id; });
                                              }),
                               e->producers.end());
            e->producers.insert(e->producers.end(), f.producers.begin(), f.producers.end());
            tidy_producers(e->producers);
        }
    }
    for (producer &p : m.producers) tidy_ids(p.field_ids);
    normalize(m);
    return m;
}

std::vector<std::string> validate(const model &catalog, const model &generated) {
    std::vector<std::string> out;
    auto generated_producer = [&](const std::string &id) {
        return std::any_of(generated.producers.begin(), generated.producers.end(),
                           [&](const producer &p) { return p.id == id; });
    };
    for (const field &f : catalog.fields) {
        if (!std::any_of(f.producers.begin(), f.producers.end(),
                         [&](const field_producer &e) { return generated_producer(e.id); }))
            continue;
        auto g = std::find_if(generated.fields.begin(), generated.fields.end(),
                              [&](const field &x) { return x.name == f.name; });
        if (g == generated.fields.end()) {
            out.push_back(f.name + ": catalog field is missing from generated schemas");
            continue;
        }
        if (f.id != g->id) out.push_back(f.name + ": id 0x" + hex32(f.id) + " != generated 0x" + hex32(g->id));
        if (f.type != g->type) out.push_back(f.name + ": type " + quote(f.type) + " != generated " + quote(g->type));
        if (f.storage != g->storage)
            out.push_back(f.name + ": storage " + quote(f.storage) + " != generated " + quote(g->storage));
        if (f.max_len != g->max_len)
            out.push_back(f.name + ": max_len " + u(f.max_len) + " != generated " + u(g->max_len));
        if (f.json_key.value_or("") != g->json_key.value_or(""))
            out.push_back(f.name + ": json_key " + quote(f.json_key.value_or("")) + " != generated " +
                          quote(g->json_key.value_or("")));
        if (f.ops != g->ops)
            out.push_back(f.name + ": ops [" + joined(f.ops, ",") + "] != generated [" + joined(g->ops, ",") + "]");
        for (const field_producer &e : f.producers) {
            if (!generated_producer(e.id)) continue;
            if (std::find(g->producers.begin(), g->producers.end(), e) == g->producers.end())
                out.push_back(f.name + ": producer " + e.id + "@" + u(e.version) + "/" + e.fingerprint +
                              " is missing from generated schemas");
        }
    }
    if (out.size() > 20) {
        size_t more = out.size() - 20;
        out.resize(20);
        out.push_back("... " + std::to_string(more) + " more");
    }
    return out;
}

}  // namespace nrc::catalog
