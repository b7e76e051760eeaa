#include <cstdio>
#include <cstring>

#include "catalog/catalog_model.h"
#include "frontend/text_helpers.h"

namespace nrc::catalog {

std::string quote(const std::string &text) {
    nrc_ir scratch{};
    char *q = nrc_ir_quote_n(&scratch, text.data(), text.size(), nullptr);
    std::string out = q ? q : "\"\"";
    nrc_ir_clear(&scratch);
    if (!q) throw std::bad_alloc();
    return out;
}

std::string hex32(uint32_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

std::string lower(const std::string &text) {
    nrc_ir scratch{};
    size_t len = 0;
    char *l = nrc_ir_lower_n(&scratch, text.data(), text.size(), &len, nullptr);
    std::string out = l ? std::string(l, len) : std::string();
    nrc_ir_clear(&scratch);
    if (!l && !text.empty()) throw std::bad_alloc();
    return out;
}

std::string normalized_type(const std::string &type) {
    static const char *const aliases[][2] = {
        {"str", "string"}, {"byte_string", "bytes"}, {"boolean", "bool"}, {"u8", "uint8"},
        {"u16", "uint16"}, {"u32", "uint32"},        {"u64", "uint64"},   {"i32", "int32"},
        {"i64", "int64"},  {"float", "float64"},     {"double", "float64"}, {"ipv4", "ip"},
        {"ipv6", "ip"},    {"ipaddr", "ip"},
    };
    std::string t = lower(type);
    for (const auto &a : aliases) {
        if (t == a[0]) return a[1];
    }
    return t;
}

uint32_t fnv1a(const std::string &name) { return nrc_catalog_field_id(name.data(), name.size()); }

void report(nrc_diag *diag, const char *code, const std::string &message) {
    if (diag && !nrc_diag_has_error(diag)) nrc_diag_set_n(diag, nullptr, 1, 1, code, message.data(), message.size());
}

namespace {

std::string text_of(const nrc_catalog &c, const char *t) {
    return t ? std::string(t, nrc_catalog_string_length(&c, t)) : std::string();
}

// Arena copies of the model's texts, each registered with its length.
struct exporter {
    nrc_loaded_catalog *loaded;
    bool ok = true;

    const char *text(const std::string &s) {
        if (!ok) return nullptr;
        const char *t = nrc_catalog_copy_text(&loaded->catalog, &loaded->arena, s.data(), s.size(), nullptr);
        ok = t != nullptr;
        return t;
    }
    template <typename T>
    T *array(size_t n) {
        if (!ok || n == 0) return nullptr;
        auto *a = static_cast<T *>(nrc_ir_alloc(&loaded->arena, n, sizeof(T)));
        ok = a != nullptr;
        return a;
    }
};

}  // namespace

model from_catalog(const nrc_catalog &c) {
    model m;
    for (uint64_t i = 0; i < c.field_count; ++i) {
        const nrc_catalog_field &cf = c.fields[i];
        field f;
        f.name = text_of(c, cf.name);
        f.id = cf.id;
        f.type = text_of(c, cf.type);
        f.storage = text_of(c, cf.storage);
        f.max_len = cf.max_len;
        if (cf.json_key) f.json_key = text_of(c, cf.json_key);
        for (uint64_t j = 0; j < cf.op_count; ++j) f.ops.emplace_back(text_of(c, cf.ops[j]));
        for (uint64_t j = 0; j < cf.producer_count; ++j)
            f.producers.push_back({text_of(c, cf.producers[j].id), cf.producers[j].schema_version,
                                   text_of(c, cf.producers[j].fingerprint)});
        m.fields.push_back(std::move(f));
    }
    for (uint64_t i = 0; i < c.producer_count; ++i) {
        const nrc_catalog_producer &cp = c.producers[i];
        m.producers.push_back({text_of(c, cp.id), cp.schema_version, text_of(c, cp.fingerprint),
                               std::vector<uint32_t>(cp.field_ids, cp.field_ids + cp.field_count)});
    }
    return m;
}

bool export_model(const model &m, nrc_loaded_catalog *loaded) {
    exporter x{loaded};
    nrc_catalog &c = loaded->catalog;
    c.fields = x.array<nrc_catalog_field>(m.fields.size());
    c.producers = x.array<nrc_catalog_producer>(m.producers.size());
    for (size_t i = 0; x.ok && i < m.fields.size(); ++i) {
        const field &f = m.fields[i];
        nrc_catalog_field &cf = c.fields[i];
        cf.name = x.text(f.name);
        cf.id = f.id;
        cf.type = x.text(f.type);
        cf.storage = x.text(f.storage);
        cf.max_len = f.max_len;
        if (f.json_key) cf.json_key = x.text(*f.json_key);
        cf.ops = x.array<const char *>(f.ops.size());
        for (size_t j = 0; x.ok && j < f.ops.size(); ++j) cf.ops[j] = x.text(f.ops[j].value_or(""));
        cf.op_count = f.ops.size();
        cf.producers = x.array<nrc_field_producer>(f.producers.size());
        for (size_t j = 0; x.ok && j < f.producers.size(); ++j)
            cf.producers[j] = {x.text(f.producers[j].id), f.producers[j].version, x.text(f.producers[j].fingerprint)};
        cf.producer_count = f.producers.size();
    }
    for (size_t i = 0; x.ok && i < m.producers.size(); ++i) {
        const producer &p = m.producers[i];
        nrc_catalog_producer &cp = c.producers[i];
        cp.id = x.text(p.id);
        cp.schema_version = p.version;
        cp.fingerprint = x.text(p.fingerprint);
        cp.field_ids = x.array<uint32_t>(p.field_ids.size());
        if (cp.field_ids) std::memcpy(cp.field_ids, p.field_ids.data(), p.field_ids.size() * sizeof(uint32_t));
        cp.field_count = p.field_ids.size();
    }
    if (!x.ok) return false;
    c.field_count = m.fields.size();
    c.producer_count = m.producers.size();
    return true;
}

bool set_chunks(nrc_loaded_catalog *loaded, const std::vector<std::string> &chunks, bool join) {
    exporter x{loaded};
    loaded->chunks = x.array<nrc_catalog_chunk>(chunks.size());
    std::string source;
    for (size_t i = 0; x.ok && i < chunks.size(); ++i) {
        loaded->chunks[i] = {x.text(chunks[i]), chunks[i].size()};
        if (join) source += chunks[i] + "\n";
    }
    if (!join && chunks.size() == 1) source = chunks[0];
    if (!source.empty()) {
        loaded->source = x.text(source);
        loaded->source_length = source.size();
    }
    loaded->chunk_count = x.ok ? chunks.size() : 0;
    return x.ok;
}

}  // namespace nrc::catalog

using namespace nrc::catalog;

extern "C" {

uint64_t nrc_catalog_string_length(const nrc_catalog *catalog, const char *text) {
    if (!text) return 0;
    if (catalog) {
        for (const nrc_catalog_text *t = catalog->texts; t; t = t->next) {
            if (t->text == text) return t->length;
        }
    }
    return std::strlen(text);
}

const char *nrc_catalog_copy_text(nrc_catalog *catalog, nrc_ir *arena, const char *bytes, uint64_t length,
                                  nrc_diag *diag) {
    if (nrc_diag_has_error(diag)) return nullptr;
    if (!catalog || !arena || (!bytes && length) || length == UINT64_MAX) {
        report(diag, "E_INTERNAL", "invalid catalog text");
        return nullptr;
    }
    auto *copy = static_cast<char *>(nrc_ir_alloc(arena, length + 1, 1));
    auto *entry = copy ? static_cast<nrc_catalog_text *>(nrc_ir_alloc(arena, 1, sizeof(nrc_catalog_text))) : nullptr;
    if (!entry) {
        report(diag, "E_INTERNAL", "out of memory");
        return nullptr;
    }
    if (length) std::memcpy(copy, bytes, length);
    entry->text = copy;
    entry->length = length;
    entry->next = catalog->texts;
    catalog->texts = entry;
    return copy;
}

uint32_t nrc_catalog_field_id(const char *bytes, size_t length) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        h ^= static_cast<unsigned char>(bytes[i]);
        h *= 16777619u;
    }
    return h;
}

const nrc_catalog_field *nrc_catalog_resolve(const nrc_catalog *catalog, const char *bytes, size_t length) {
    if (!catalog || (!bytes && length)) return nullptr;
    for (uint64_t i = 0; i < catalog->field_count; ++i) {
        const nrc_catalog_field &f = catalog->fields[i];
        uint64_t n = nrc_catalog_string_length(catalog, f.name);
        if (n == length && (n == 0 || std::memcmp(f.name, bytes, n) == 0)) return &f;
    }
    return nullptr;
}

const nrc_catalog *nrc_catalog_loaded_catalog(const nrc_loaded_catalog *loaded) {
    return loaded ? &loaded->catalog : nullptr;
}

const nrc_catalog_chunk *nrc_catalog_loaded_chunks(const nrc_loaded_catalog *loaded, uint64_t *count) {
    if (count) *count = loaded ? loaded->chunk_count : 0;
    return loaded ? loaded->chunks : nullptr;
}

const char *nrc_catalog_loaded_source(const nrc_loaded_catalog *loaded, uint64_t *length) {
    if (length) *length = loaded ? loaded->source_length : 0;
    return loaded ? loaded->source : nullptr;
}

void nrc_catalog_clear(nrc_loaded_catalog *loaded) {
    if (!loaded) return;
    nrc_ir_clear(&loaded->arena);
    std::free(loaded);
}

}  // extern "C"
