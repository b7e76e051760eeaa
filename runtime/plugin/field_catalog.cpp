/*
 * The registered field catalogues and lookup by id. Publish counting, schema requirements,
 * field demand and the catalogue metrics are not here yet: registration, removal and the
 * by-id snapshot are what the flow-log renderers need.
 */
#include "nv/nv_field_catalog.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/fnv1a.h"
#include "base/no_throw.h"
#include "nv/nv_errno.h"

namespace {

struct stored_def {
    uint32_t id;
    std::string canonical_name;
    uint32_t type;
    uint32_t storage;
    uint16_t max_len;
    std::string json_key;
    uint32_t ops;
};

struct stored_catalog {
    std::string producer_id;
    uint32_t schema_version;
    uint64_t fingerprint;
    std::vector<stored_def> defs;
};

std::mutex g_lock;
std::vector<stored_catalog> g_catalogs;

bool key_spec_acceptable(const char *key) {
    if (key == nullptr) return true;
    const bool has_double = std::strstr(key, "__") != nullptr;
    if (has_double && std::strchr(key, '|') != nullptr) return false;
    const size_t n = std::strlen(key);
    if (n >= 2 && std::strncmp(key, "__", 2) == 0) return false;
    if (n >= 2 && std::strcmp(key + n - 2, "__") == 0) return false;
    return true;
}

void copy_cut(char *out, const std::string &text) {
    const size_t n = text.size() < NV_FIELD_CATALOG_TEXT_BYTES - 1 ? text.size() : NV_FIELD_CATALOG_TEXT_BYTES - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

int register_catalog(const nv_field_catalog *catalog) {
    if (catalog == nullptr || catalog->producer_id == nullptr || catalog->producer_id[0] == '\0') return -NV_EINVAL;
    if (catalog->field_count != 0 && catalog->fields == nullptr) return -NV_EINVAL;
    std::vector<uint32_t> ids(catalog->field_count);
    for (uint32_t i = 0; i < catalog->field_count; ++i) {
        const nv_field_def &d = catalog->fields[i];
        if (d.canonical_name == nullptr || d.type == 0 || d.storage == 0) return -NV_EINVAL;
        const uint32_t computed = fnv1a32(d.canonical_name, std::strlen(d.canonical_name));
        if (computed == 0 || (d.id != 0 && d.id != computed)) return -NV_EINVAL;
        if (!key_spec_acceptable(d.json_key)) return -NV_EINVAL;
        ids[i] = computed;
        for (uint32_t j = 0; j < i; ++j)
            if (ids[j] == computed) return -NV_EEXIST;
    }
    stored_catalog copy{catalog->producer_id, catalog->schema_version, catalog->fingerprint, {}};
    copy.defs.reserve(catalog->field_count);
    for (uint32_t i = 0; i < catalog->field_count; ++i) {
        const nv_field_def &d = catalog->fields[i];
        copy.defs.push_back(stored_def{ids[i], d.canonical_name, d.type, d.storage, d.max_len,
                                       d.json_key != nullptr ? d.json_key : "", d.ops});
    }
    std::lock_guard<std::mutex> hold(g_lock);
    for (stored_catalog &existing : g_catalogs) {
        if (existing.producer_id == copy.producer_id) {
            existing = std::move(copy);
            return 0;
        }
    }
    g_catalogs.push_back(std::move(copy));
    return 0;
}

} /* namespace */

int nv_runtime_register_field_catalog(const nv_field_catalog *catalog) {
    return call_without_throwing(-NV_ENOMEM, [&] { return register_catalog(catalog); });
}

int nv_runtime_unregister_field_catalog(const char *producer_id) {
    if (producer_id == nullptr) return -NV_ENOENT;
    std::lock_guard<std::mutex> hold(g_lock);
    for (auto it = g_catalogs.begin(); it != g_catalogs.end(); ++it) {
        if (it->producer_id == producer_id) {
            g_catalogs.erase(it);
            return 0;
        }
    }
    return -NV_ENOENT;
}

void nv_runtime_clear_field_catalog(void) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_catalogs.clear();
}

int nv_runtime_field_catalog_snapshot_any(uint32_t field_id, nv_field_def_snapshot *out) {
    if (out != nullptr) std::memset(out, 0, sizeof *out);
    if (field_id == 0 || out == nullptr) return 0;
    std::lock_guard<std::mutex> hold(g_lock);
    for (const stored_catalog &catalog : g_catalogs) {
        for (const stored_def &d : catalog.defs) {
            if (d.id != field_id) continue;
            out->id = d.id;
            out->type = d.type;
            out->storage = d.storage;
            out->max_len = d.max_len;
            out->ops = d.ops;
            out->found = 1;
            out->inspection = d.canonical_name.rfind("flow.inspection.", 0) == 0 ? 1 : 0;
            copy_cut(out->canonical_name, d.canonical_name);
            copy_cut(out->json_key, d.json_key);
            return 1;
        }
    }
    return 0;
}
