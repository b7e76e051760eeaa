#include <string.h>

#include <initializer_list>

#include "policy/policy_build.h"
#include "policy/sort.h"

namespace {

constexpr uint32_t kCustomerFirst = 4096;
constexpr uint32_t kCustomerLast = 8191;
constexpr size_t kMaxCustomerApps = 1024;

// An id as a map key: its eight bytes, least significant first.
nrc_policy_str id_key(nrc_policy_ctx *ctx, uint64_t id) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(id >> (8 * i));
    return nrc_policy_copy(ctx, bytes, 8);
}

bool valid_app_name(nrc_policy_str name) { return nrc_policy_valid_text(name, 47); }

bool app_less(void *data, uint64_t i, uint64_t j) {
    auto *apps = static_cast<nrc_policy_app_entry *>(data);
    return apps[i].id < apps[j].id;
}

void app_swap(void *data, uint64_t i, uint64_t j) {
    auto *apps = static_cast<nrc_policy_app_entry *>(data);
    nrc_policy_app_entry t = apps[i];
    apps[i] = apps[j];
    apps[j] = t;
}

// A registered customer token: the declaration it came from and the role it plays there.
struct Token {
    const nrc_policy_decl *decl;
    const char *role;
};

}  // namespace

bool nrc_policy_registry_init(nrc_policy_ctx *ctx) {
    if (ctx->failed) return false;
    if (nrc_diag_has_error(ctx->diag) || (ctx->diag && ctx->diag->code)) {
        ctx->failed = true;
        return false;
    }
    if (!ctx->module || !ctx->result) {
        nrc_policy_internal(ctx, "invalid policy build arguments");
        return false;
    }
    size_t counts[8] = {};
    for (const nrc_policy_decl *d = ctx->module->first; d; d = d->next) {
        if (d->decl_kind < 0 || d->decl_kind > 7) {
            nrc_policy_internal(ctx, "invalid policy declaration kind");
            return false;
        }
        if (counts[d->decl_kind] == SIZE_MAX) {
            nrc_policy_internal(ctx, "policy declaration count overflow");
            return false;
        }
        ++counts[d->decl_kind];
    }
    for (int k = 0; k < 8; ++k) {
        if (!counts[k]) continue;
        ctx->registry[k].items = static_cast<const nrc_policy_decl **>(
            nrc_policy_alloc(ctx, counts[k], sizeof(const nrc_policy_decl *)));
        if (!ctx->registry[k].items) return false;
    }
    for (const nrc_policy_decl *d = ctx->module->first; d; d = d->next) {
        nrc_policy_decl_list &list = ctx->registry[d->decl_kind];
        list.items[list.count++] = d;
    }
    return true;
}

bool nrc_policy_load_vendor(nrc_policy_ctx *ctx) {
    if (ctx->failed) return false;
    const nrc_policy_inputs &in = ctx->inputs;
    if (in.live_app_count && !in.live_apps) {
        nrc_policy_internal(ctx, "missing policy vocabulary");
        return false;
    }
    nrc_policy_strmap by_id, by_name, by_slug;
    // Sized once for the whole vocabulary: growing by doubling would leave every outgrown
    // array behind in the result's arena.
    if (!nrc_policy_map_init(ctx, &by_id, in.live_app_count) || !nrc_policy_map_init(ctx, &by_name, in.live_app_count) ||
        !nrc_policy_map_init(ctx, &by_slug, in.live_app_count))
        return false;
    ctx->vendor_apps = static_cast<nrc_policy_app_entry *>(
        nrc_policy_alloc(ctx, in.live_app_count, sizeof(nrc_policy_app_entry)));
    if (ctx->failed) return false;
    for (uint64_t i = 0; i < in.live_app_count && !ctx->failed; ++i) {
        const nrc_policy_live_app &app = in.live_apps[i];
        if (app.id >= kCustomerFirst && app.id <= kCustomerLast) continue;
        const char *name = nrc_policy_quote(ctx, app.name);
        bool reported = false;
        if (app.id >= 65536) {
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", nullptr, 0, "live app %s id %u does not fit in uint16", name,
                           app.id);
            reported = true;
        }
        if (!valid_app_name(app.name)) {
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", nullptr, 0,
                           "live app name %s must be 1..47 valid UTF-8 bytes without NUL", name);
            reported = true;
        }
        if (!nrc_policy_valid_slug(app.slug)) {
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", nullptr, 0,
                           "live app %s slug %s must be 1..63 ASCII bytes matching ^[a-z0-9][a-z0-9._-]*$", name,
                           nrc_policy_quote(ctx, app.slug));
            reported = true;
        }
        nrc_policy_str key = id_key(ctx, app.id);
        if (auto *earlier = static_cast<const nrc_policy_live_app *>(nrc_policy_map_get(&by_id, key))) {
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E580", nullptr, 0, "live app id %u is shared by %s and %s", app.id,
                           nrc_policy_quote(ctx, earlier->name), name);
            reported = true;
        }
        if (auto *earlier = static_cast<const nrc_policy_live_app *>(nrc_policy_map_get(&by_name, app.name))) {
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E580", nullptr, 0, "live app name %s is shared by slugs %s and %s",
                           name, nrc_policy_quote(ctx, earlier->slug), nrc_policy_quote(ctx, app.slug));
            reported = true;
        }
        if (auto *earlier = static_cast<const nrc_policy_live_app *>(nrc_policy_map_get(&by_slug, app.slug))) {
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E580", nullptr, 0, "live app slug %s is shared by %s and %s",
                           nrc_policy_quote(ctx, app.slug), nrc_policy_quote(ctx, earlier->name), name);
            reported = true;
        }
        void *value = const_cast<nrc_policy_live_app *>(&app);
        nrc_policy_map_put(ctx, &by_id, key, value);
        nrc_policy_map_put(ctx, &by_name, app.name, value);
        nrc_policy_map_put(ctx, &by_slug, app.slug, value);
        if (reported || ctx->failed) continue;
        nrc_policy_app_entry &entry = ctx->vendor_apps[ctx->vendor_count++];
        entry.id = app.id;
        entry.name = nrc_policy_copy(ctx, app.name.bytes, app.name.length);
        entry.slug = nrc_policy_copy(ctx, app.slug.bytes, app.slug.length);
        entry.category = nrc_policy_copy(ctx, app.category.bytes, app.category.length);
        entry.file = nrc_policy_bytes(nullptr);
    }
    return !ctx->failed;
}

bool nrc_policy_lower_apps(nrc_policy_ctx *ctx) {
    if (ctx->failed) return false;
    const nrc_policy_decl_list &decls = ctx->registry[NRC_POLICY_APP];
    if (decls.count > kMaxCustomerApps) {
        const nrc_policy_decl *first = decls.items[0];
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E576", first->pos.file, nrc_policy_position(first->pos),
                       "NVPolicy declares %zu customer apps; maximum is %zu", decls.count, kMaxCustomerApps);
    }
    nrc_policy_strmap vendor_names, vendor_slugs, ids, names, slugs, tokens;
    for (nrc_policy_strmap *m : {&vendor_names, &vendor_slugs})
        if (!nrc_policy_map_init(ctx, m, ctx->vendor_count)) return false;
    for (nrc_policy_strmap *m : {&ids, &names, &slugs})
        if (!nrc_policy_map_init(ctx, m, decls.count)) return false;
    if (!nrc_policy_map_init(ctx, &tokens, 2 * decls.count)) return false;
    for (size_t i = 0; i < ctx->vendor_count; ++i) {
        nrc_policy_app_entry *v = &ctx->vendor_apps[i];
        nrc_policy_map_put(ctx, &vendor_names, v->name, v);
        nrc_policy_map_put(ctx, &vendor_slugs, v->slug, v);
    }
    ctx->customer_apps = static_cast<nrc_policy_app_entry *>(
        nrc_policy_alloc(ctx, decls.count, sizeof(nrc_policy_app_entry)));
    for (size_t n = 0; n < decls.count && !ctx->failed; ++n) {
        const nrc_policy_decl *d = decls.items[n];
        const char *file = d->pos.file;
        uint64_t at = nrc_policy_position(d->pos);
        nrc_policy_str name = nrc_policy_bytes(d->name), slug = nrc_policy_bytes(d->app.slug),
                       category = nrc_policy_bytes(d->app.category);
        const char *qname = nrc_policy_quote(ctx, name);
        const char *qslug = nrc_policy_quote(ctx, slug);
        int64_t id = d->app.id;
        bool reported = false;
        auto error = [&](const char *code) {
            reported = true;
            return code;
        };
        if (id < kCustomerFirst || id > kCustomerLast)
            nrc_policy_add(ctx, NRC_POLICY_ERROR, error("E582"), file, at, "customer app %s id %lld must be in %u..%u",
                           qname, static_cast<long long>(id), kCustomerFirst, kCustomerLast);
        if (!valid_app_name(name))
            nrc_policy_add(ctx, NRC_POLICY_ERROR, error("E579"), file, at,
                           "customer app name must be 1..47 valid UTF-8 bytes without NUL");
        if (!nrc_policy_valid_slug(slug))
            nrc_policy_add(ctx, NRC_POLICY_ERROR, error("E579"), file, at,
                           "customer app %s slug %s must be 1..63 ASCII bytes matching ^[a-z0-9][a-z0-9._-]*$", qname,
                           qslug);
        if (!nrc_policy_valid_text(category, 63))
            nrc_policy_add(ctx, NRC_POLICY_ERROR, error("E579"), file, at,
                           "customer app %s category must be one 1..63-byte UTF-8 string without NUL", qname);
        nrc_policy_str key = id_key(ctx, static_cast<uint64_t>(id));
        if (auto *earlier = static_cast<const nrc_policy_decl *>(nrc_policy_map_get(&ids, key)))
            nrc_policy_add(ctx, NRC_POLICY_ERROR, error("E580"), file, at, "customer app id %lld is already used by %s",
                           static_cast<long long>(id), nrc_policy_quote(ctx, nrc_policy_bytes(earlier->name)));
        if (auto *earlier = static_cast<const nrc_policy_decl *>(nrc_policy_map_get(&names, name)))
            nrc_policy_add(ctx, NRC_POLICY_ERROR, error("E580"), file, at,
                           "customer app name %s is already used by slug %s", qname,
                           nrc_policy_quote(ctx, nrc_policy_bytes(earlier->app.slug)));
        if (auto *earlier = static_cast<const nrc_policy_decl *>(nrc_policy_map_get(&slugs, slug)))
            nrc_policy_add(ctx, NRC_POLICY_ERROR, error("E580"), file, at, "customer app slug %s is already used by %s",
                           qslug, nrc_policy_quote(ctx, nrc_policy_bytes(earlier->name)));
        if (auto *vendor = static_cast<const nrc_policy_app_entry *>(nrc_policy_map_get(&vendor_slugs, slug)))
            nrc_policy_add(ctx, NRC_POLICY_ERROR, error("E584"), file, at,
                           "customer app %s slug %s collides with vendor app %s", qname, qslug,
                           nrc_policy_quote(ctx, vendor->name));
        if (auto *vendor = static_cast<const nrc_policy_app_entry *>(nrc_policy_map_get(&vendor_slugs, name)))
            nrc_policy_add(ctx, NRC_POLICY_ERROR, error("E580"), file, at,
                           "customer app name %s collides with vendor app %s's explicit slug", qname,
                           nrc_policy_quote(ctx, vendor->name));
        if (auto *vendor = static_cast<const nrc_policy_app_entry *>(nrc_policy_map_get(&vendor_names, slug)))
            nrc_policy_add(ctx, NRC_POLICY_ERROR, error("E580"), file, at,
                           "customer app slug %s collides with vendor app %s's display name", qslug,
                           nrc_policy_quote(ctx, vendor->name));
        // Names and slugs share one token space: a token that is one app's name and another
        // app's slug would make references ambiguous.
        const struct {
            nrc_policy_str text;
            const char *quoted;
            const char *role;
        } own[] = {{name, qname, "name"}, {slug, qslug, "slug"}};
        for (const auto &t : own) {
            auto *seen = static_cast<const Token *>(nrc_policy_map_get(&tokens, t.text));
            if (!seen) {
                auto *token = static_cast<Token *>(nrc_policy_alloc(ctx, 1, sizeof(Token)));
                if (!token) break;
                *token = {d, t.role};
                nrc_policy_map_put(ctx, &tokens, t.text, token);
            } else if (seen->decl->app.id != id && strcmp(seen->role, t.role) != 0) {
                nrc_policy_add(ctx, NRC_POLICY_ERROR, error("E580"), file, at,
                               "customer app %s %s is also app %s's %s; references would be ambiguous", t.role, t.quoted,
                               nrc_policy_quote(ctx, nrc_policy_bytes(seen->decl->name)), seen->role);
            }
        }
        void *self = const_cast<nrc_policy_decl *>(d);
        nrc_policy_map_put(ctx, &ids, key, self);
        nrc_policy_map_put(ctx, &names, name, self);
        nrc_policy_map_put(ctx, &slugs, slug, self);
        if (reported || ctx->failed) continue;
        nrc_policy_app_entry &entry = ctx->customer_apps[ctx->customer_count++];
        entry.id = static_cast<uint32_t>(id);
        entry.name = nrc_policy_copy(ctx, name.bytes, name.length);
        entry.slug = nrc_policy_copy(ctx, slug.bytes, slug.length);
        entry.category = nrc_policy_copy(ctx, category.bytes, category.length);
        entry.customer = 1;
        entry.file = nrc_policy_copy(ctx, nrc_policy_bytes(file).bytes, nrc_policy_bytes(file).length);
        entry.position = at;
    }
    if (ctx->failed) return false;
    nrc_sort_go(ctx->customer_count, app_less, app_swap, ctx->customer_apps);
    nrc_policy_model &model = ctx->result->model;
    model.apps = static_cast<nrc_policy_app_record *>(
        nrc_policy_alloc(ctx, ctx->customer_count, sizeof(nrc_policy_app_record)));
    if (ctx->failed) return false;
    for (size_t i = 0; i < ctx->customer_count; ++i) {
        const nrc_policy_app_entry &a = ctx->customer_apps[i];
        model.apps[i] = {a.id, a.name, a.slug, a.category};
    }
    model.app_count = ctx->customer_count;
    return true;
}
