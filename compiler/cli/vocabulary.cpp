#include "cli/vocabulary.h"

#include <cstring>
#include <string>

#include "catalog/json_parse.h"
#include "policy/sort.h"
#include "verify/abi9_literal.h"

namespace nrc::cli {

namespace {

const char *kind_name(uint32_t kind) {
    switch (kind) {
    case NRC_JSON_NUMBER: return "number";
    case NRC_JSON_STRING: return "string";
    case NRC_JSON_ARRAY: return "array";
    case NRC_JSON_OBJECT: return "object";
    case NRC_JSON_BOOL: return "bool";
    default: return "null";
    }
}

struct AppWork {
    nrc_policy_live_app app;
    nrc_policy_str vendor;
};

struct Reader {
    SourceContext *ctx;
    const char *path;

    bool value_error(const nrc_json_node *node) {
        return fail(ctx, path, "E_INPUT", "json: cannot unmarshal %s into Go value of type nvpolicy.Vocabulary",
                    kind_name(node->kind));
    }

    bool field_error(const nrc_json_node *node, const char *owner, const char *field, const char *type,
                     bool with_number) {
        std::string number = with_number ? " " + std::string(node->value, node->value_length) : "";
        return fail(ctx, path, "E_INPUT", "json: cannot unmarshal %s%s into Go struct field %s.%s of type %s",
                    kind_name(node->kind), number.c_str(), owner, field, type);
    }

    bool text(const nrc_json_node *node, nrc_policy_str *out, const char *owner, const char *field) {
        if (node->kind == NRC_JSON_NULL) return true;
        if (node->kind != NRC_JSON_STRING) return field_error(node, owner, field, "string", false);
        *out = nrc_policy_str{node->value ? node->value : "", static_cast<size_t>(node->value_length)};
        return true;
    }

    bool uint32(const nrc_json_node *node, uint32_t *out, const char *owner, const char *field) {
        if (node->kind == NRC_JSON_NULL) return true;
        if (node->kind != NRC_JSON_NUMBER) return field_error(node, owner, field, "uint32", false);
        uint8_t bytes[24];
        size_t width = 0;
        if (nvsg_abi9_prepare_literal(NVSG_LITERAL_U32, NVSG_LITERAL_FIELD, node->value, node->value_length, bytes,
                                      &width) != 0)
            return field_error(node, owner, field, "uint32", true);
        *out = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
        return true;
    }

    bool ceilings(const nrc_json_node *node, nrc_nvpc_limits *limits) {
        if (node->kind == NRC_JSON_NULL) return true;
        if (node->kind != NRC_JSON_OBJECT) return field_error(node, "Vocabulary", "ceilings", "nvpolicy.Ceilings", false);
        static const char *const names[12] = {
            "max_chains",   "max_rules",       "max_conditions_per_rule", "max_condition_depth",
            "max_values_per_leaf", "max_relabels", "max_shapers",         "max_classifiers",
            "max_classifier_values", "max_scores", "max_score_terms",     "max_score_bytes"};
        uint32_t *slots[12] = {&limits->max_chains,          &limits->max_rules,       &limits->max_conditions_per_rule,
                               &limits->max_condition_depth, &limits->max_values_per_leaf, &limits->max_relabels,
                               &limits->max_shapers,         &limits->max_classifiers, &limits->max_classifier_values,
                               &limits->max_scores,          &limits->max_score_terms, &limits->max_score_bytes};
        for (const nrc_json_node *m = node->first_child; m; m = m->next) {
            for (int i = 0; i < 12; ++i) {
                if (!nrc_catalog_json_key(m->key, m->key_length, names[i])) continue;
                std::string field = std::string("ceilings.") + names[i];
                if (!uint32(m, slots[i], "Ceilings", field.c_str())) return false;
                break;
            }
        }
        if (limits->max_shapers == 0) limits->max_shapers = nrc_nvpc_default_limits().max_shapers;
        return true;
    }

    bool app(const nrc_json_node *node, AppWork *out) {
        if (node->kind == NRC_JSON_NULL) return true;
        if (node->kind != NRC_JSON_OBJECT) return field_error(node, "Vocabulary", "apps", "nvpolicy.App", false);
        for (const nrc_json_node *m = node->first_child; m; m = m->next) {
            bool ok = true;
            if (nrc_catalog_json_key(m->key, m->key_length, "id"))
                ok = uint32(m, &out->app.id, "App", "apps.id");
            else if (nrc_catalog_json_key(m->key, m->key_length, "name"))
                ok = text(m, &out->app.name, "App", "apps.name");
            else if (nrc_catalog_json_key(m->key, m->key_length, "slug"))
                ok = text(m, &out->app.slug, "App", "apps.slug");
            else if (nrc_catalog_json_key(m->key, m->key_length, "category"))
                ok = text(m, &out->app.category, "App", "apps.category");
            else if (nrc_catalog_json_key(m->key, m->key_length, "vendor"))
                ok = text(m, &out->vendor, "App", "apps.vendor");
            if (!ok) return false;
        }
        return true;
    }

    bool category(const nrc_json_node *node, nrc_policy_category_input *out) {
        if (node->kind == NRC_JSON_NULL) return true;
        if (node->kind != NRC_JSON_OBJECT)
            return field_error(node, "Vocabulary", "categories", "nvpolicy.Category", false);
        for (const nrc_json_node *m = node->first_child; m; m = m->next) {
            bool ok = true;
            if (nrc_catalog_json_key(m->key, m->key_length, "slug"))
                ok = text(m, &out->slug, "Category", "categories.slug");
            else if (nrc_catalog_json_key(m->key, m->key_length, "parent"))
                ok = text(m, &out->parent, "Category", "categories.parent");
            if (!ok) return false;
        }
        return true;
    }

    // Decodes an array into the elements already present, position by position; the
    // result has the array's length.
    template <typename T, typename F>
    bool merge(const nrc_json_node *node, T **items, uint64_t *count, const char *field, const char *type, F element) {
        if (node->kind == NRC_JSON_NULL) {
            *items = nullptr;
            *count = 0;
            return true;
        }
        if (node->kind != NRC_JSON_ARRAY) return field_error(node, "Vocabulary", field, type, false);
        uint64_t length = node->child_count;
        T *merged = nullptr;
        if (length) {
            merged = static_cast<T *>(allocate(ctx, length, sizeof(T)));
            if (!merged) return false;
            uint64_t keep = *count < length ? *count : length;
            if (keep) std::memcpy(merged, *items, keep * sizeof(T));
        }
        uint64_t i = 0;
        for (const nrc_json_node *e = node->first_child; e; e = e->next, ++i)
            if (!element(e, &merged[i])) return false;
        *items = merged;
        *count = length;
        return true;
    }
};

int compare_str(nrc_policy_str a, nrc_policy_str b) {
    size_t n = a.length < b.length ? a.length : b.length;
    if (n) {
        int c = std::memcmp(a.bytes, b.bytes, n);
        if (c) return c;
    }
    return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
}

bool app_less(const nrc_policy_live_app &a, const nrc_policy_live_app &b) {
    if (a.id != b.id) return a.id < b.id;
    if (int c = compare_str(a.slug, b.slug)) return c < 0;
    if (int c = compare_str(a.name, b.name)) return c < 0;
    return compare_str(a.category, b.category) < 0;
}

bool less_apps(void *data, uint64_t i, uint64_t j) {
    auto *apps = static_cast<nrc_policy_live_app *>(data);
    return app_less(apps[i], apps[j]);
}

void swap_apps(void *data, uint64_t i, uint64_t j) {
    auto *apps = static_cast<nrc_policy_live_app *>(data);
    nrc_policy_live_app t = apps[i];
    apps[i] = apps[j];
    apps[j] = t;
}

bool copy_span(SourceContext *ctx, nrc_policy_str *text) {
    if (!text->bytes && text->length) return fail(ctx, nullptr, "E_INTERNAL", "invalid vocabulary text span");
    char *out = static_cast<char *>(allocate(ctx, text->length + 1, 1));
    if (!out) return false;
    if (text->length) std::memcpy(out, text->bytes, text->length);
    *text = nrc_policy_str{out, text->length};
    return true;
}

}  // namespace

void sort_vocabulary_apps(nrc_policy_live_app *apps, uint64_t count) {
    nrc_sort_go(count, less_apps, swap_apps, apps);
}

bool load_vocabulary(SourceContext *ctx, const char *path, nrc_vocabulary *vocabulary) {
    *vocabulary = nrc_vocabulary{};
    nrc_nvpc_limits defaults = nrc_nvpc_default_limits();
    nrc_nvpc_limits &c = vocabulary->ceilings;
    c.max_shapers = defaults.max_shapers;
    c.max_classifiers = defaults.max_classifiers;
    c.max_classifier_values = defaults.max_classifier_values;
    c.max_scores = defaults.max_scores;
    c.max_score_terms = defaults.max_score_terms;
    c.max_score_bytes = defaults.max_score_bytes;

    Span text{};
    if (!read_file(ctx, path, &text)) return false;
    nrc_json_node *root = nullptr;
    const char *error = nullptr;
    if (!nrc_catalog_json_parse(ctx->arena, text.bytes, text.length, &root, &error, ctx->diag)) {
        if (error) return fail(ctx, path, "E_INPUT", "%s", error);
        return fail(ctx, nullptr, "E_INTERNAL", "out of memory");
    }
    Reader r{ctx, path};
    if (root->kind == NRC_JSON_NULL) return true;
    if (root->kind != NRC_JSON_OBJECT) return r.value_error(root);

    AppWork *apps = nullptr;
    uint64_t app_count = 0;
    for (const nrc_json_node *m = root->first_child; m; m = m->next) {
        bool ok = true;
        if (nrc_catalog_json_key(m->key, m->key_length, "source_bundle_id")) {
            ok = r.text(m, &vocabulary->source_bundle_id, "Vocabulary", "source_bundle_id");
        } else if (nrc_catalog_json_key(m->key, m->key_length, "ceilings")) {
            ok = r.ceilings(m, &vocabulary->ceilings);
        } else if (nrc_catalog_json_key(m->key, m->key_length, "apps")) {
            ok = r.merge(m, &apps, &app_count, "apps", "[]nvpolicy.App",
                         [&](const nrc_json_node *e, AppWork *out) { return r.app(e, out); });
        } else if (nrc_catalog_json_key(m->key, m->key_length, "categories")) {
            ok = r.merge(m, &vocabulary->categories, &vocabulary->category_count, "categories",
                         "[]nvpolicy.Category",
                         [&](const nrc_json_node *e, nrc_policy_category_input *out) { return r.category(e, out); });
            vocabulary->categories_present = m->kind == NRC_JSON_ARRAY;
        }
        if (!ok) return false;
    }

    uint64_t vendors = 0;
    for (uint64_t i = 0; i < app_count; ++i)
        if (apps[i].vendor.length) ++vendors;
    if (app_count) {
        vocabulary->apps = static_cast<nrc_policy_live_app *>(allocate(ctx, app_count, sizeof(nrc_policy_live_app)));
        if (!vocabulary->apps) return false;
    }
    if (vendors) {
        vocabulary->vendors = static_cast<nrc_policy_vendor_input *>(allocate(ctx, vendors, sizeof(nrc_policy_vendor_input)));
        if (!vocabulary->vendors) return false;
    }
    for (uint64_t i = 0; i < app_count; ++i) {
        vocabulary->apps[i] = apps[i].app;
        if (apps[i].vendor.length) vocabulary->vendors[vocabulary->vendor_count++] = {apps[i].app.id, apps[i].vendor};
    }
    vocabulary->app_count = app_count;
    sort_vocabulary_apps(vocabulary->apps, app_count);
    return true;
}

bool copy_vocabulary(SourceContext *ctx, const nrc_vocabulary *from, nrc_vocabulary *to) {
    if (!from || (!from->apps && from->app_count) || (!from->source_bundle_id.bytes && from->source_bundle_id.length))
        return fail(ctx, nullptr, "E_INTERNAL", "invalid policy vocabulary");
    if (!from->categories && from->category_count)
        return fail(ctx, nullptr, "E_INTERNAL", "invalid policy vocabulary categories");
    if (!from->vendors && from->vendor_count)
        return fail(ctx, nullptr, "E_INTERNAL", "invalid policy vocabulary vendors");
    *to = *from;
    to->apps = nullptr;
    to->categories = nullptr;
    to->vendors = nullptr;
    if (!copy_span(ctx, &to->source_bundle_id)) return false;
    if (from->app_count) {
        to->apps = static_cast<nrc_policy_live_app *>(allocate(ctx, from->app_count, sizeof(nrc_policy_live_app)));
        if (!to->apps) return false;
        for (uint64_t i = 0; i < from->app_count; ++i) {
            to->apps[i] = from->apps[i];
            if (!copy_span(ctx, &to->apps[i].name) || !copy_span(ctx, &to->apps[i].slug) ||
                !copy_span(ctx, &to->apps[i].category))
                return false;
        }
        sort_vocabulary_apps(to->apps, to->app_count);
    }
    if (from->category_count) {
        to->categories = static_cast<nrc_policy_category_input *>(
            allocate(ctx, from->category_count, sizeof(nrc_policy_category_input)));
        if (!to->categories) return false;
        for (uint64_t i = 0; i < from->category_count; ++i) {
            to->categories[i] = from->categories[i];
            if (!copy_span(ctx, &to->categories[i].slug) || !copy_span(ctx, &to->categories[i].parent)) return false;
        }
    }
    if (from->vendor_count) {
        to->vendors = static_cast<nrc_policy_vendor_input *>(
            allocate(ctx, from->vendor_count, sizeof(nrc_policy_vendor_input)));
        if (!to->vendors) return false;
        for (uint64_t i = 0; i < from->vendor_count; ++i) {
            to->vendors[i] = from->vendors[i];
            if (!copy_span(ctx, &to->vendors[i].vendor)) return false;
        }
    }
    return true;
}

}  // namespace nrc::cli
