// The catalogue while it is being built: plain C++ values, turned into the arena
// records of catalog.h only when a load or merge succeeds. Content errors travel as
// catalog_error up to the public entry point, which reports them; nothing is thrown
// across the C interface.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/json_parse.h"

namespace nrc::catalog {

struct catalog_error {
    std::string message;
    const char *code;  // "E_INPUT_IO" for system errors, else null
};

[[noreturn]] inline void fail(std::string message, const char *code = nullptr) {
    throw catalog_error{std::move(message), code};
}

struct field_producer {
    std::string id;
    uint32_t version = 0;
    std::string fingerprint;
    bool operator==(const field_producer &o) const {
        return id == o.id && version == o.version && fingerprint == o.fingerprint;
    }
    bool operator<(const field_producer &o) const {
        if (id != o.id) return id < o.id;
        if (version != o.version) return version < o.version;
        return fingerprint < o.fingerprint;
    }
};

struct field {
    std::string name, type, storage;
    std::optional<std::string> json_key;
    uint32_t id = 0, max_len = 0;
    std::vector<std::optional<std::string>> ops;
    std::vector<field_producer> producers;
};

struct producer {
    std::string id;
    uint32_t version = 0;
    std::string fingerprint;
    std::vector<uint32_t> field_ids;
};

struct model {
    std::vector<field> fields;
    std::vector<producer> producers;
};

// A decoded generated schema document.
struct schema_field {
    std::string canonical_name, canonical, name, type, storage;
    std::optional<std::string> json_key;
    const nrc_json_node *id = nullptr, *max_len = nullptr;
    std::vector<std::optional<std::string>> ops;
};

struct schema_file {
    std::string producer_id, fingerprint;
    const nrc_json_node *schema_version = nullptr;
    std::vector<schema_field> fields;
};

// A decoded catalogue document; `lenient` keeps id and max_len as any value.
struct catalog_field {
    field f;
    const nrc_json_node *id = nullptr, *max_len = nullptr;
};

struct catalog_doc {
    std::vector<catalog_field> fields;
    std::vector<producer> producers;
};

// Text helpers shared by the catalogue code.
std::string quote(const std::string &text);  // the compiler's quoting for messages
std::string hex32(uint32_t v);               // eight lower-case hex digits
std::string lower(const std::string &text);
std::string normalized_type(const std::string &type);
uint32_t fnv1a(const std::string &name);

// Documents (decode.cpp): each fails with the decoder's message.
schema_file parse_schema(const nrc_json_node *root);
catalog_doc decode_catalog(const nrc_json_node *root, bool lenient);
uint32_t uint32_any(const nrc_json_node *value);
uint32_t field_id_value(const nrc_json_node *value, const std::string &name);

// Building (build.cpp).
model merge_schemas(const std::vector<schema_file> &schemas);
model parse_schema_catalog(const nrc_json_node *root);
model decoded_catalog(const catalog_doc &doc, bool lenient);
void normalize(model &m);
model merge_catalogs(const std::vector<model> &inputs);
std::vector<std::string> validate(const model &catalog, const model &generated);
std::string fingerprint(const schema_file &schema, uint32_t version);

// Between the arena records and the model (core.cpp).
model from_catalog(const nrc_catalog &c);
// Fills loaded->catalog from the model; false when memory ran out.
bool export_model(const model &m, nrc_loaded_catalog *loaded);
// Copies the documents that went in as the catalogue's chunks; with `join` the
// source is each chunk and a newline, concatenated.
bool set_chunks(nrc_loaded_catalog *loaded, const std::vector<std::string> &chunks, bool join);

void report(nrc_diag *diag, const char *code, const std::string &message);

// Runs a load or merge step, step(loaded) -> model: content errors and exhausted
// memory go to the diagnostic and free the partial catalogue; a successful step's
// catalogue is handed out.
template <typename Step>
bool finish(nrc_loaded_catalog **out, nrc_diag *diag, Step step) {
    if (out) *out = nullptr;
    if (nrc_diag_has_error(diag)) return false;
    auto *loaded = static_cast<nrc_loaded_catalog *>(calloc(1, sizeof(nrc_loaded_catalog)));
    bool ok = loaded != nullptr;
    try {
        if (ok) ok = export_model(step(loaded), loaded);
        if (!ok) report(diag, "E_INTERNAL", "out of memory");
    } catch (const catalog_error &e) {
        report(diag, e.code, e.message);
        ok = false;
    } catch (const std::bad_alloc &) {
        report(diag, "E_INTERNAL", "out of memory");
        ok = false;
    }
    if (!ok) {
        nrc_catalog_clear(loaded);
        return false;
    }
    *out = loaded;
    return true;
}

}  // namespace nrc::catalog
