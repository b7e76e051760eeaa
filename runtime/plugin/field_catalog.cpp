/*
 * The registered field catalogues: registration and replacement, lookup by id, schema
 * requirement checks with their mismatch records, and the catalogue metrics. The catalogue
 * lock guards all of it; only publish counting (field_publish_slots.cpp) runs without it.
 */
#include "nv/nv_field_catalog.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/fnv1a.h"
#include "base/no_throw.h"
#include "nv/nv_errno.h"
#include "nv/nv_plugin_loader.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_prom.h"
#include "plugin/field_publish_slots.h"

namespace {

#define NV_FIELD_MISMATCH_RECORDS 64
#define NV_FIELD_FIND_RING 16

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
    std::string plugin_id;
    const nv_plugin_entry *plugin;
    uint32_t schema_version;
    uint64_t fingerprint;
    std::vector<stored_def> defs;
};

struct mismatch_record {
    bool in_use;
    char producer_id[NV_FIELD_CATALOG_TEXT_BYTES];
    char expected[32];
    char actual[32];
    uint64_t count;
};

struct found_def {
    nv_field_def def;
    char canonical_name[NV_FIELD_CATALOG_TEXT_BYTES];
    char json_key[NV_FIELD_CATALOG_TEXT_BYTES];
};

std::mutex g_lock;
std::vector<stored_catalog> g_catalogs;
mismatch_record g_mismatches[NV_FIELD_MISMATCH_RECORDS];
thread_local found_def g_found_ring[NV_FIELD_FIND_RING];
thread_local uint32_t g_found_next;

uint32_t name_id(const char *name) { return fnv1a32(name, std::strlen(name)); }

bool key_spec_acceptable(const char *key) {
    if (key == nullptr) return true;
    const bool has_double = std::strstr(key, "__") != nullptr;
    if (has_double && std::strchr(key, '|') != nullptr) return false;
    const size_t n = std::strlen(key);
    if (n >= 2 && std::strncmp(key, "__", 2) == 0) return false;
    if (n >= 2 && std::strcmp(key + n - 2, "__") == 0) return false;
    return true;
}

void copy_cut(char *out, size_t size, const std::string &text) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

int check_catalog(const nv_field_catalog *catalog, std::vector<uint32_t> &ids) {
    if (catalog == nullptr || catalog->producer_id == nullptr || catalog->producer_id[0] == '\0') return -NV_EINVAL;
    if (catalog->field_count != 0 && catalog->fields == nullptr) return -NV_EINVAL;
    ids.resize(catalog->field_count);
    for (uint32_t i = 0; i < catalog->field_count; ++i) {
        const nv_field_def &d = catalog->fields[i];
        if (d.canonical_name == nullptr || d.type == 0 || d.storage == 0) return -NV_EINVAL;
        const uint32_t computed = name_id(d.canonical_name);
        if (computed == 0 || (d.id != 0 && d.id != computed)) return -NV_EINVAL;
        if (!key_spec_acceptable(d.json_key)) return -NV_EINVAL;
        ids[i] = computed;
        for (uint32_t j = i + 1; j < catalog->field_count; ++j) {
            const nv_field_def &later = catalog->fields[j];
            if (later.canonical_name == nullptr) return -NV_EINVAL;
            const uint32_t later_id = later.id != 0 ? later.id : name_id(later.canonical_name);
            if (later_id == 0 || later_id == computed) return -NV_EEXIST;
        }
    }
    return 0;
}

void assign_slots(const stored_catalog &c) {
    for (const stored_def &d : c.defs)
        if (d.id != 0) field_slots_assign(d.id, c.plugin, c.plugin_id.c_str(), c.producer_id.c_str(), d.canonical_name.c_str());
}

int register_catalog(const nv_field_catalog *catalog) {
    std::vector<uint32_t> ids;
    if (const int rc = check_catalog(catalog, ids); rc != 0) return rc;
    const nv_plugin_entry *plugin = nv_runtime_current_plugin();
    stored_catalog copy{catalog->producer_id, "", plugin, catalog->schema_version, catalog->fingerprint, {}};
    if (plugin != nullptr) copy.plugin_id.assign(plugin->id, strnlen(plugin->id, 31));
    copy.defs.reserve(catalog->field_count);
    for (uint32_t i = 0; i < catalog->field_count; ++i) {
        const nv_field_def &d = catalog->fields[i];
        copy.defs.push_back(stored_def{ids[i], d.canonical_name, d.type, d.storage, d.max_len,
                                       d.json_key != nullptr ? d.json_key : "", d.ops});
    }
    std::lock_guard<std::mutex> hold(g_lock);
    for (stored_catalog &existing : g_catalogs) {
        if (existing.producer_id != copy.producer_id) continue;
        field_slots_release_producer(existing.producer_id.c_str());
        existing = std::move(copy);
        assign_slots(existing);
        return 0;
    }
    if (g_catalogs.size() >= g_catalogs.max_size()) return -NV_EOVERFLOW;
    g_catalogs.push_back(std::move(copy));
    assign_slots(g_catalogs.back());
    return 0;
}

/* Catalogue lock held. */
const stored_catalog *find_catalog(const char *producer_id) {
    for (const stored_catalog &c : g_catalogs)
        if (c.producer_id == producer_id) return &c;
    return nullptr;
}

const stored_def *find_def(const stored_catalog &c, uint32_t field_id) {
    for (const stored_def &d : c.defs)
        if (d.id == field_id) return &d;
    return nullptr;
}

const nv_field_def *ring_copy(const stored_def &d) {
    found_def &out = g_found_ring[g_found_next];
    g_found_next = (g_found_next + 1) % NV_FIELD_FIND_RING;
    copy_cut(out.canonical_name, sizeof out.canonical_name, d.canonical_name);
    copy_cut(out.json_key, sizeof out.json_key, d.json_key);
    out.def = nv_field_def{d.id, out.canonical_name, d.type, d.storage, d.max_len, out.json_key, d.ops};
    return &out.def;
}

/* Catalogue lock held. */
void record_mismatch(const char *producer_id, const char *expected, const char *actual) {
    mismatch_record *free_record = nullptr;
    for (mismatch_record &m : g_mismatches) {
        if (!m.in_use) {
            if (free_record == nullptr) free_record = &m;
            continue;
        }
        if (std::strcmp(m.producer_id, producer_id) == 0 && std::strcmp(m.expected, expected) == 0 &&
            std::strcmp(m.actual, actual) == 0) {
            m.count++;
            return;
        }
    }
    if (free_record == nullptr) return;
    free_record->in_use = true;
    std::snprintf(free_record->producer_id, sizeof free_record->producer_id, "%s", producer_id);
    std::snprintf(free_record->expected, sizeof free_record->expected, "%s", expected);
    std::snprintf(free_record->actual, sizeof free_record->actual, "%s", actual);
    free_record->count = 1;
}

/* Catalogue lock held. The first failure of one required catalogue, or NV_FIELD_REQ_OK. */
uint32_t check_required(const nv_field_catalog_requirement &req, nv_field_requirement_result &r) {
    r.producer_id = req.producer_id;
    const stored_catalog *c = req.producer_id != nullptr ? find_catalog(req.producer_id) : nullptr;
    if (c == nullptr) return NV_FIELD_REQ_MISSING_CATALOG;
    if (req.fields == nullptr && req.field_count != 0) return NV_FIELD_REQ_MISSING_FIELD;
    char expected[32], actual[32];
    if (req.schema_version != c->schema_version) {
        std::snprintf(expected, sizeof expected, "%u", req.schema_version);
        std::snprintf(actual, sizeof actual, "%u", c->schema_version);
        record_mismatch(req.producer_id, expected, actual);
        r.required_value = req.schema_version;
        r.registered_value = c->schema_version;
        return NV_FIELD_REQ_SCHEMA_VERSION;
    }
    if (req.fingerprint != 0 && req.fingerprint != c->fingerprint) {
        std::snprintf(expected, sizeof expected, "0x%016llx", static_cast<unsigned long long>(req.fingerprint));
        std::snprintf(actual, sizeof actual, "0x%016llx", static_cast<unsigned long long>(c->fingerprint));
        record_mismatch(req.producer_id, expected, actual);
        r.required_fingerprint = req.fingerprint;
        r.registered_fingerprint = c->fingerprint;
        return NV_FIELD_REQ_FINGERPRINT;
    }
    for (uint32_t i = 0; i < req.field_count; i++) {
        const nv_field_requirement_field &f = req.fields[i];
        uint32_t id = f.id;
        if (f.canonical_name != nullptr) {
            const uint32_t computed = name_id(f.canonical_name);
            r.field_id = id != 0 ? id : computed;
            if (id != 0 && id != computed) return NV_FIELD_REQ_ID_MISMATCH;
            id = computed;
        }
        r.field_id = id;
        const stored_def *d = find_def(*c, id);
        if (d == nullptr) return NV_FIELD_REQ_MISSING_FIELD;
        if (f.canonical_name != nullptr && d->canonical_name != f.canonical_name) return NV_FIELD_REQ_ID_MISMATCH;
        const struct {
            uint32_t code, required, registered;
            bool ok;
        } shape[3] = {{NV_FIELD_REQ_TYPE, f.type, d->type, f.type == d->type},
                      {NV_FIELD_REQ_STORAGE, f.storage, d->storage, f.storage == d->storage},
                      {NV_FIELD_REQ_OPS, f.ops, d->ops, (f.ops & ~d->ops) == 0}};
        for (const auto &s : shape) {
            if (s.ok) continue;
            r.required_value = s.required;
            r.registered_value = s.registered;
            return s.code;
        }
    }
    return NV_FIELD_REQ_OK;
}

const nv_field_def kEngineFields[] = {
    {0x0f61ec18, "flow.base_app", 1, 3, 64, "base_app", 0x1787},
    {0xcbb0da60, "flow.app", 1, 3, 64, "app", 0x1787},
    {0x12156440, "flow.hostname", 1, 4, 255, "hostname", 0x1787},
    {0x58ad2657, "flow.src_ip", 10, 3, 0, "src_ip", 0x803},
    {0xb2235fc4, "flow.dst_ip", 10, 3, 0, "dst_ip", 0x803},
    {0x12bb2ab1, "flow.src_port", 4, 3, 0, "src_port", 0x7f},
    {0x58460bae, "flow.dst_port", 4, 3, 0, "dst_port", 0x7f},
    {0xd89fee4d, "flow.proto", 1, 3, 16, "proto", 0x1787},
    {0x39805ade, "flow.bytes_in", 6, 3, 0, "bytes_in", 0x7f},
    {0x41c69b9f, "flow.bytes_out", 6, 3, 0, "bytes_out", 0x7f},
    {0xded14d3d, "flow.bytes_total", 6, 3, 0, "bytes_total", 0x7f},
    {0x5b477674, "flow.packets_in", 5, 3, 0, "packets_in", 0x7f},
    {0x39949721, "flow.packets_out", 5, 3, 0, "packets_out", 0x7f},
    {0x7d6492f7, "flow.packets_total", 5, 3, 0, "packets_total", 0x7f},
    {0x4ac28ce3, "flow.server_network_delay", 7, 3, 0, "server_network_delay", 0x7f},
    {0xc944b2c7, "flow.client_network_delay", 7, 3, 0, "client_network_delay", 0x7f},
    {0x99896e43, "flow.server_data_delay", 7, 3, 0, "server_data_delay", 0x7f},
};
const nv_field_def kSubscriberFields[] = {
    {0x2d645ead, "flow.subscriber_id", 1, 4, 17, "subscriber_id", 7},
};
const nv_field_catalog kBuiltinCatalogs[] = {
    {"norvane.engine", 1, 0xf90ed591795d8839ull, kEngineFields, sizeof kEngineFields / sizeof kEngineFields[0]},
    {"norvane.subscriber", 1, 0x073c521c7daf3da1ull, kSubscriberFields, 1},
};

} /* namespace */

int nv_runtime_register_field_catalog(const nv_field_catalog *catalog) {
    return call_without_throwing(-NV_ENOMEM, [&] { return register_catalog(catalog); });
}

int nv_runtime_unregister_field_catalog(const char *producer_id) {
    if (producer_id == nullptr) return -NV_ENOENT;
    std::lock_guard<std::mutex> hold(g_lock);
    for (auto it = g_catalogs.begin(); it != g_catalogs.end(); ++it) {
        if (it->producer_id != producer_id) continue;
        field_slots_release_producer(producer_id);
        g_catalogs.erase(it);
        return 0;
    }
    return -NV_ENOENT;
}

void nv_runtime_clear_field_catalog(void) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_catalogs.clear();
    field_slots_clear();
    for (mismatch_record &m : g_mismatches) m = mismatch_record{};
}

int nv_runtime_register_builtin_field_catalogs(void) {
    if (nv_runtime_register_field_catalog(&kBuiltinCatalogs[0]) != 0) return -1;
    if (nv_runtime_register_field_catalog(&kBuiltinCatalogs[1]) != 0) {
        nv_runtime_unregister_field_catalog(kBuiltinCatalogs[0].producer_id);
        return -1;
    }
    return 0;
}

void nv_runtime_unregister_builtin_field_catalogs(void) {
    nv_runtime_unregister_field_catalog(kBuiltinCatalogs[1].producer_id);
    nv_runtime_unregister_field_catalog(kBuiltinCatalogs[0].producer_id);
}

bool nv_runtime_field_catalog_producer_exists(const char *producer_id) {
    if (producer_id == nullptr || producer_id[0] == '\0') return false;
    std::lock_guard<std::mutex> hold(g_lock);
    return find_catalog(producer_id) != nullptr;
}

const nv_field_def *nv_runtime_field_catalog_find(const char *producer_id, uint32_t field_id) {
    if (producer_id == nullptr || field_id == 0) return nullptr;
    std::lock_guard<std::mutex> hold(g_lock);
    const stored_catalog *c = find_catalog(producer_id);
    const stored_def *d = c != nullptr ? find_def(*c, field_id) : nullptr;
    return d != nullptr ? ring_copy(*d) : nullptr;
}

const nv_field_def *nv_runtime_field_catalog_find_any(uint32_t field_id) {
    if (field_id == 0) return nullptr;
    std::lock_guard<std::mutex> hold(g_lock);
    for (const stored_catalog &c : g_catalogs)
        if (const stored_def *d = find_def(c, field_id)) return ring_copy(*d);
    return nullptr;
}

int nv_runtime_field_catalog_snapshot_any(uint32_t field_id, nv_field_def_snapshot *out) {
    if (out != nullptr) std::memset(out, 0, sizeof *out);
    if (field_id == 0 || out == nullptr) return 0;
    std::lock_guard<std::mutex> hold(g_lock);
    for (const stored_catalog &catalog : g_catalogs) {
        const stored_def *d = find_def(catalog, field_id);
        if (d == nullptr) continue;
        out->id = d->id;
        out->type = d->type;
        out->storage = d->storage;
        out->max_len = d->max_len;
        out->ops = d->ops;
        out->found = 1;
        out->inspection = d->canonical_name.rfind("flow.inspection.", 0) == 0 ? 1 : 0;
        copy_cut(out->canonical_name, sizeof out->canonical_name, d->canonical_name);
        copy_cut(out->json_key, sizeof out->json_key, d->json_key);
        return 1;
    }
    return 0;
}

int nv_runtime_field_catalog_satisfies(const nv_field_schema_requirement *requirement,
                                       nv_field_requirement_result *result) {
    nv_field_requirement_result r{};
    uint32_t code = NV_FIELD_REQ_OK;
    if (requirement == nullptr || (requirement->catalogs == nullptr && requirement->count != 0)) {
        code = NV_FIELD_REQ_MISSING_CATALOG;
    } else {
        std::lock_guard<std::mutex> hold(g_lock);
        for (uint32_t i = 0; i < requirement->count && code == NV_FIELD_REQ_OK; i++) {
            r = nv_field_requirement_result{};
            code = check_required(requirement->catalogs[i], r);
        }
    }
    r.code = code;
    if (code == NV_FIELD_REQ_OK) r = nv_field_requirement_result{};
    if (result != nullptr) *result = r;
    return code == NV_FIELD_REQ_OK ? 1 : 0;
}

void nv_runtime_emit_field_catalog_prometheus_metrics(nv_prom_writer *w) {
    if (w == nullptr) return;
    nv_prom_emit_help(w, "nvsg_active_field_schema_info", "Active named-field producer schema identity");
    nv_prom_emit_type(w, "nvsg_active_field_schema_info", "gauge");
    nv_prom_emit_help(w, "nvsg_field_publish_count_total", "Successful named-field publishes by producer and field");
    nv_prom_emit_type(w, "nvsg_field_publish_count_total", "counter");
    nv_prom_emit_help(w, "nvsg_field_schema_mismatch_total",
                      "Field schema requirement mismatches by producer and expected/actual schema");
    nv_prom_emit_type(w, "nvsg_field_schema_mismatch_total", "counter");
    nv_prom_emit_help(w, "nvsg_field_metric_pool_exhausted_total",
                      "Named-field publish metric slots that could not be allocated");
    nv_prom_emit_type(w, "nvsg_field_metric_pool_exhausted_total", "counter");
    std::lock_guard<std::mutex> hold(g_lock);
    nv_prom_emit_counter(w, "nvsg_field_metric_pool_exhausted_total", nullptr,
                         static_cast<double>(field_slots_exhausted()));
    for (const stored_catalog &c : g_catalogs) {
        char version[16], fingerprint[24];
        std::snprintf(version, sizeof version, "%u", c.schema_version);
        std::snprintf(fingerprint, sizeof fingerprint, "%016llx", static_cast<unsigned long long>(c.fingerprint));
        const nv_prom_label labels[3] = {
            {"producer", c.producer_id.c_str()}, {"schema_version", version}, {"fingerprint", fingerprint}};
        nv_prom_emit_gauge_labels(w, "nvsg_active_field_schema_info", labels, 3, 1);
    }
    field_slots_emit(w);
    for (const mismatch_record &m : g_mismatches) {
        if (!m.in_use) continue;
        const nv_prom_label labels[3] = {{"producer", m.producer_id}, {"expected", m.expected}, {"actual", m.actual}};
        nv_prom_emit_counter_labels(w, "nvsg_field_schema_mismatch_total", labels, 3, static_cast<double>(m.count));
    }
}
