// The three document shapes, decoded from a parsed tree with the decoder's type-error
// wording, and the conversions of numeric values.
#include <cmath>
#include <cstring>
#include <vector>

#include "catalog/catalog_model.h"
#include "verify/abi9_digest.h"

namespace nrc::catalog {

namespace {

const char *kind_name(const nrc_json_node *n) {
    static const char *const names[] = {"null", "bool", "number", "string", "array", "object"};
    return n->kind <= NRC_JSON_OBJECT ? names[n->kind] : "unknown";
}

std::string value_of(const nrc_json_node *n) { return std::string(n->value, n->value_length); }

bool is_key(const nrc_json_node *member, const char *name) {
    return nrc_catalog_json_key(member->key, member->key_length, name);
}

const char kProducerInfoType[] =
    "struct { ID string \"json:\\\"id\\\"\"; SchemaVersion interface {} \"json:\\\"schema_version\\\"\"; "
    "Fingerprint string \"json:\\\"fingerprint\\\"\" }";

// Decoding goes on after a type error so the whole document is read; the first error
// is the one reported.
struct decoder {
    std::string pending;

    void type_error(const std::string &value, const std::string &st, const std::string &path, const std::string &type) {
        if (!pending.empty()) return;
        pending = path.empty() && st.empty()
                      ? "json: cannot unmarshal " + value + " into Go value of type " + type
                      : "json: cannot unmarshal " + value + " into Go struct field " + st + "." + path + " of type " + type;
    }

    void str(const nrc_json_node *v, const char *st, const char *path, std::string &out) {
        if (v->kind == NRC_JSON_NULL) return;
        if (v->kind != NRC_JSON_STRING) return type_error(kind_name(v), st, path, "string");
        out = value_of(v);
    }

    void opt_str(const nrc_json_node *v, const char *st, const char *path, std::optional<std::string> &out) {
        if (v->kind == NRC_JSON_NULL) return;
        if (v->kind != NRC_JSON_STRING) return type_error(kind_name(v), st, path, "string");
        out = value_of(v);
    }

    void uint_value(const nrc_json_node *v, const char *st, const char *path, uint32_t &out) {
        if (v->kind == NRC_JSON_NULL) return;
        if (v->kind != NRC_JSON_NUMBER) return type_error(kind_name(v), st, path, "uint32");
        uint64_t value = 0;
        bool ok = v->value_length > 0;
        for (uint64_t i = 0; ok && i < v->value_length; ++i) {
            char c = v->value[i];
            ok = c >= '0' && c <= '9' && value <= (UINT32_MAX - static_cast<uint64_t>(c - '0')) / 10;
            if (ok) value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        if (!ok) return type_error("number " + value_of(v), st, path, "uint32");
        out = static_cast<uint32_t>(value);
    }

    // An any-valued member: null leaves it absent; every number inside must be finite.
    const nrc_json_node *any(const nrc_json_node *v, const char *st, const char *path) {
        if (v->kind == NRC_JSON_NULL) return nullptr;
        std::vector<const nrc_json_node *> stack{v};
        while (!stack.empty()) {
            const nrc_json_node *n = stack.back();
            stack.pop_back();
            double d;
            if (n->kind == NRC_JSON_NUMBER && nvsg_abi9_json_number_parse(n->value, n->value_length, &d) != 0) {
                type_error("number " + value_of(n), st, path, "float64");
                return nullptr;
            }
            for (const nrc_json_node *c = n->first_child; c; c = c->next) stack.push_back(c);
        }
        return v;
    }

    void ops(const nrc_json_node *v, const char *st, std::vector<std::optional<std::string>> &out) {
        if (v->kind == NRC_JSON_NULL) return;
        if (v->kind != NRC_JSON_ARRAY) return type_error(kind_name(v), st, "fields.ops", "[]string");
        out.clear();
        for (const nrc_json_node *e = v->first_child; e; e = e->next) {
            if (e->kind == NRC_JSON_NULL) {
                out.emplace_back();
            } else if (e->kind != NRC_JSON_STRING) {
                type_error(kind_name(e), st, "fields.ops", "string");
                out.emplace_back(std::string());
            } else {
                out.emplace_back(value_of(e));
            }
        }
    }

    // An array of objects (or null); entries that are not objects are refused one by one.
    template <typename Entry>
    void array_of_objects(const nrc_json_node *v, const char *st, const char *path, const char *array_type,
                          const char *entry_type, Entry entry) {
        if (v->kind == NRC_JSON_NULL) return;
        if (v->kind != NRC_JSON_ARRAY) return type_error(kind_name(v), st, path, array_type);
        for (const nrc_json_node *e = v->first_child; e; e = e->next) {
            if (e->kind != NRC_JSON_OBJECT && e->kind != NRC_JSON_NULL) {
                type_error(kind_name(e), st, path, entry_type);
                continue;
            }
            entry(e);
        }
    }

    void finish() {
        if (!pending.empty()) fail(pending);
    }
};

// Also gives the producer_info members and "producer", for parse_schema's fallbacks.
schema_file decode_schema(const nrc_json_node *root, const nrc_json_node **info_version, std::string *info_id,
                          std::string *info_fingerprint, std::string *producer) {
    decoder d;
    schema_file s;
    if (root->kind != NRC_JSON_NULL && root->kind != NRC_JSON_OBJECT)
        d.type_error(kind_name(root), "", "", "catalog.schemaFile");
    if (root->kind != NRC_JSON_OBJECT) {
        d.finish();
        return s;
    }
    for (const nrc_json_node *m = root->first_child; m; m = m->next) {
        if (is_key(m, "producer_id")) {
            d.str(m, "schemaFile", "producer_id", s.producer_id);
        } else if (is_key(m, "producer")) {
            d.str(m, "schemaFile", "producer", *producer);
        } else if (is_key(m, "fingerprint")) {
            d.str(m, "schemaFile", "fingerprint", s.fingerprint);
        } else if (is_key(m, "schema_version")) {
            s.schema_version = d.any(m, "schemaFile", "schema_version");
        } else if (is_key(m, "producer_info")) {
            if (m->kind == NRC_JSON_NULL) continue;
            if (m->kind != NRC_JSON_OBJECT) {
                d.type_error(kind_name(m), "schemaFile", "producer_info", kProducerInfoType);
                continue;
            }
            for (const nrc_json_node *p = m->first_child; p; p = p->next) {
                if (is_key(p, "id")) d.str(p, "", "producer_info.id", *info_id);
                else if (is_key(p, "fingerprint")) d.str(p, "", "producer_info.fingerprint", *info_fingerprint);
                else if (is_key(p, "schema_version")) *info_version = d.any(p, "", "producer_info.schema_version");
            }
        } else if (is_key(m, "fields")) {
            s.fields.clear();
            d.array_of_objects(m, "schemaFile", "fields", "[]catalog.schemaField", "catalog.schemaField",
                               [&](const nrc_json_node *e) {
                                   schema_field f;
                                   for (const nrc_json_node *k = e->first_child; k; k = k->next) {
                                       if (is_key(k, "canonical_name")) d.str(k, "schemaField", "fields.canonical_name", f.canonical_name);
                                       else if (is_key(k, "canonical")) d.str(k, "schemaField", "fields.canonical", f.canonical);
                                       else if (is_key(k, "name")) d.str(k, "schemaField", "fields.name", f.name);
                                       else if (is_key(k, "type")) d.str(k, "schemaField", "fields.type", f.type);
                                       else if (is_key(k, "storage")) d.str(k, "schemaField", "fields.storage", f.storage);
                                       else if (is_key(k, "json_key")) d.opt_str(k, "schemaField", "fields.json_key", f.json_key);
                                       else if (is_key(k, "ops")) d.ops(k, "schemaField", f.ops);
                                       else if (is_key(k, "id")) f.id = d.any(k, "schemaField", "fields.id");
                                       else if (is_key(k, "max_len")) f.max_len = d.any(k, "schemaField", "fields.max_len");
                                   }
                                   s.fields.push_back(std::move(f));
                               });
        }
    }
    d.finish();
    return s;
}

uint32_t parse_uint_string(const std::string &s) {
    auto syntax = [&]() { fail("strconv.ParseUint: parsing " + quote(s) + ": invalid syntax"); };
    if (s.empty()) syntax();
    unsigned base = 10;
    size_t i = 0;
    if (s[0] == '0') {
        char p = static_cast<char>(s.size() >= 3 ? s[1] | 0x20 : 0);
        base = p == 'x' ? 16 : p == 'b' ? 2 : p == 'o' ? 8 : 8;
        if (p == 'x' || p == 'b' || p == 'o') i = 2;
    }
    uint64_t value = 0;
    bool underscores = false, digits = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '_') {
            underscores = true;
            continue;
        }
        unsigned dv = c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0')
                      : (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? static_cast<unsigned>((c | 0x20) - 'a' + 10)
                                                                : 99;
        if (dv >= base) syntax();
        value = value * base + dv;
        digits = true;
        if (value > UINT32_MAX) fail("strconv.ParseUint: parsing " + quote(s) + ": value out of range");
    }
    if (!digits) syntax();
    if (underscores) {
        // Underscores only between digits, or between a base prefix and a digit.
        char saw = '^';
        size_t j = 0;
        bool hex = false;
        if (s.size() >= 2 && s[0] == '0' && ((s[1] | 0x20) == 'b' || (s[1] | 0x20) == 'o' || (s[1] | 0x20) == 'x')) {
            j = 2;
            saw = '0';
            hex = (s[1] | 0x20) == 'x';
        }
        for (; j < s.size(); ++j) {
            char c = s[j];
            if ((c >= '0' && c <= '9') || (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')) {
                saw = '0';
                continue;
            }
            if (c == '_') {
                if (saw != '0') syntax();
                saw = '_';
                continue;
            }
            if (saw == '_') syntax();
            saw = '!';
        }
        if (saw == '_') syntax();
    }
    return static_cast<uint32_t>(value);
}

double number_of(const nrc_json_node *v) {
    double d = 0;
    nvsg_abi9_json_number_parse(v->value, v->value_length, &d);
    return d;
}

}  // namespace

schema_file parse_schema(const nrc_json_node *root) {
    const nrc_json_node *info_version = nullptr;
    std::string info_id, info_fingerprint, producer;
    schema_file s = decode_schema(root, &info_version, &info_id, &info_fingerprint, &producer);
    if (s.producer_id.empty()) s.producer_id = info_id;
    if (!s.schema_version) s.schema_version = info_version;
    if (s.fingerprint.empty()) s.fingerprint = info_fingerprint;
    if (s.producer_id.empty()) s.producer_id = producer;
    if (s.producer_id.empty()) fail("missing producer_id");
    return s;
}

catalog_doc decode_catalog(const nrc_json_node *root, bool lenient) {
    decoder d;
    catalog_doc doc;
    const char *top = lenient ? "rawCatalog" : "Catalog";
    const char *fst = lenient ? "rawCatalogField" : "Field";
    if (root->kind != NRC_JSON_NULL && root->kind != NRC_JSON_OBJECT)
        d.type_error(kind_name(root), "", "", lenient ? "catalog.rawCatalog" : "catalog.Catalog");
    if (root->kind != NRC_JSON_OBJECT) {
        d.finish();
        return doc;
    }
    auto field_producer_entry = [&](const nrc_json_node *e, field_producer &fp) {
        for (const nrc_json_node *k = e->first_child; k; k = k->next) {
            if (is_key(k, "id")) d.str(k, "FieldProducer", "fields.producers.id", fp.id);
            else if (is_key(k, "fingerprint")) d.str(k, "FieldProducer", "fields.producers.fingerprint", fp.fingerprint);
            else if (is_key(k, "schema_version")) d.uint_value(k, "FieldProducer", "fields.producers.schema_version", fp.version);
        }
    };
    for (const nrc_json_node *m = root->first_child; m; m = m->next) {
        if (is_key(m, "fields")) {
            doc.fields.clear();
            d.array_of_objects(
                m, top, "fields", lenient ? "[]catalog.rawCatalogField" : "[]catalog.Field",
                lenient ? "catalog.rawCatalogField" : "catalog.Field", [&](const nrc_json_node *e) {
                    catalog_field cf;
                    field &f = cf.f;
                    for (const nrc_json_node *k = e->first_child; k; k = k->next) {
                        if (is_key(k, "canonical_name")) d.str(k, fst, "fields.canonical_name", f.name);
                        else if (is_key(k, "type")) d.str(k, fst, "fields.type", f.type);
                        else if (is_key(k, "storage")) d.str(k, fst, "fields.storage", f.storage);
                        else if (is_key(k, "json_key")) d.opt_str(k, fst, "fields.json_key", f.json_key);
                        else if (is_key(k, "ops")) d.ops(k, fst, f.ops);
                        else if (is_key(k, "id")) {
                            if (lenient) cf.id = d.any(k, fst, "fields.id");
                            else d.uint_value(k, fst, "fields.id", f.id);
                        } else if (is_key(k, "max_len")) {
                            if (lenient) cf.max_len = d.any(k, fst, "fields.max_len");
                            else d.uint_value(k, fst, "fields.max_len", f.max_len);
                        } else if (is_key(k, "producers")) {
                            f.producers.clear();
                            d.array_of_objects(k, fst, "fields.producers", "[]catalog.FieldProducer",
                                               "catalog.FieldProducer", [&](const nrc_json_node *pe) {
                                                   field_producer fp;
                                                   field_producer_entry(pe, fp);
                                                   f.producers.push_back(std::move(fp));
                                               });
                        }
                    }
                    doc.fields.push_back(std::move(cf));
                });
        } else if (is_key(m, "producers")) {
            doc.producers.clear();
            d.array_of_objects(m, top, "producers", "[]catalog.Producer", "catalog.Producer",
                               [&](const nrc_json_node *e) {
                                   producer p;
                                   for (const nrc_json_node *k = e->first_child; k; k = k->next) {
                                       if (is_key(k, "id")) d.str(k, "Producer", "producers.id", p.id);
                                       else if (is_key(k, "fingerprint")) d.str(k, "Producer", "producers.fingerprint", p.fingerprint);
                                       else if (is_key(k, "schema_version")) d.uint_value(k, "Producer", "producers.schema_version", p.version);
                                       else if (is_key(k, "fields")) {
                                           if (k->kind == NRC_JSON_NULL) continue;
                                           if (k->kind != NRC_JSON_ARRAY) {
                                               d.type_error(kind_name(k), "Producer", "producers.fields", "[]uint32");
                                               continue;
                                           }
                                           p.field_ids.clear();
                                           for (const nrc_json_node *id = k->first_child; id; id = id->next) {
                                               uint32_t v = 0;
                                               d.uint_value(id, "Producer", "producers.fields", v);
                                               p.field_ids.push_back(v);
                                           }
                                       }
                                   }
                                   doc.producers.push_back(std::move(p));
                               });
        }
    }
    d.finish();
    return doc;
}

uint32_t uint32_any(const nrc_json_node *v) {
    if (!v) return 1;
    switch (v->kind) {
    case NRC_JSON_BOOL: fail("unsupported value type bool");
    case NRC_JSON_ARRAY: fail("unsupported value type []interface {}");
    case NRC_JSON_OBJECT: fail("unsupported value type map[string]interface {}");
    case NRC_JSON_STRING: return parse_uint_string(value_of(v));
    case NRC_JSON_NUMBER: {
        double d = number_of(v);
        if (d >= 9223372036854775808.0) return UINT32_MAX;
        if (d <= -9223372036854775808.0) return 0;
        return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(std::trunc(d))));
    }
    default: return 1;
    }
}

uint32_t field_id_value(const nrc_json_node *v, const std::string &name) {
    uint32_t h = fnv1a(name);
    if (!v) return h;
    uint32_t value = 0;
    switch (v->kind) {
    case NRC_JSON_BOOL: fail("unsupported id type bool");
    case NRC_JSON_ARRAY: fail("unsupported id type []interface {}");
    case NRC_JSON_OBJECT: fail("unsupported id type map[string]interface {}");
    case NRC_JSON_STRING: value = parse_uint_string(value_of(v)); break;
    case NRC_JSON_NUMBER: {
        double d = number_of(v);
        if (d < 0 || d > 4294967295.0 || d != std::floor(d)) fail("id must fit in uint32");
        value = static_cast<uint32_t>(d);
        break;
    }
    default: return h;
    }
    if (value != h) fail("explicit id 0x" + hex32(value) + " does not match FNV-1a canonical id 0x" + hex32(h));
    return h;
}

}  // namespace nrc::catalog
