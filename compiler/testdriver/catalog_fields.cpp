#include "testdriver/catalog_fields.h"

#include "catalog/catalog.h"
#include "testdriver/frontend_dump.h"

namespace nrc::testdriver {

bool catalog_fields(const std::string &catalog_file, const std::vector<std::string> &schema_roots,
                    std::vector<std::string> *fields, std::string *error) {
    nrc_diag diag{};
    nrc_loaded_catalog *file = nullptr, *roots = nullptr, *merged = nullptr;
    bool ok = true;
    if (catalog_file.empty() && schema_roots.empty()) {
        ok = nrc_catalog_load_default(&merged, &diag);
    } else {
        if (!catalog_file.empty()) ok = nrc_catalog_load(catalog_file.c_str(), &file, &diag);
        if (ok && !schema_roots.empty()) {
            std::vector<const char *> ptrs;
            for (const std::string &r : schema_roots) ptrs.push_back(r.c_str());
            ok = nrc_catalog_load_schema_roots(ptrs.data(), ptrs.size(), &roots, &diag);
        }
        const nrc_catalog *inputs[] = {nrc_catalog_loaded_catalog(file), nrc_catalog_loaded_catalog(roots)};
        if (ok) ok = nrc_catalog_merge(inputs, 2, &merged, &diag);
    }
    if (ok) {
        const nrc_catalog *c = nrc_catalog_loaded_catalog(merged);
        for (uint64_t i = 0; i < c->field_count; ++i) {
            std::string name(c->fields[i].name, nrc_catalog_string_length(c, c->fields[i].name));
            if (name.size() > 4 && name.compare(0, 5, "flow.") == 0) name.erase(0, 5);
            fields->push_back(name);
        }
    } else {
        *error = diag_text(diag);
    }
    for (nrc_loaded_catalog *l : {file, roots, merged}) nrc_catalog_clear(l);
    nrc_diag_clear(&diag);
    return ok;
}

}  // namespace nrc::testdriver
