#include <string.h>

#include "policy/policy_build.h"
#include "policy/sort.h"

namespace {

bool add_token(nrc_policy_ctx *ctx, nrc_policy_str token, const nrc_policy_app_entry *app) {
    auto *list = static_cast<nrc_policy_app_list *>(nrc_policy_map_get(&ctx->resolver, token));
    if (!list) {
        list = static_cast<nrc_policy_app_list *>(nrc_policy_alloc(ctx, 1, sizeof(nrc_policy_app_list)));
        if (!list || !nrc_policy_map_put(ctx, &ctx->resolver, token, list)) return false;
    }
    for (size_t i = 0; i < list->count; ++i)
        if (list->items[i]->id == app->id && list->items[i]->customer == app->customer) return true;
    if (list->count == list->capacity) {
        size_t capacity = list->capacity ? list->capacity * 2 : 2;
        if (capacity < list->capacity || capacity > SIZE_MAX / sizeof(const nrc_policy_app_entry *)) {
            nrc_policy_internal(ctx, "policy resolver count overflow");
            return false;
        }
        auto *items = static_cast<const nrc_policy_app_entry **>(
            nrc_policy_alloc(ctx, capacity, sizeof(const nrc_policy_app_entry *)));
        if (!items) return false;
        if (list->count) memcpy(items, list->items, list->count * sizeof(const nrc_policy_app_entry *));
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count++] = app;
    return true;
}

bool slug_less(void *data, uint64_t i, uint64_t j) {
    auto *slugs = static_cast<nrc_policy_str *>(data);
    return nrc_policy_compare(slugs[i], slugs[j]) < 0;
}

void slug_swap(void *data, uint64_t i, uint64_t j) {
    auto *slugs = static_cast<nrc_policy_str *>(data);
    nrc_policy_str t = slugs[i];
    slugs[i] = slugs[j];
    slugs[j] = t;
}

// "[\"a\" \"b\"]": the apps' slugs in byte order, quoted, in one pair of brackets.
const char *bracketed_slugs(nrc_policy_ctx *ctx, const nrc_policy_app_list *list) {
    auto *slugs = static_cast<nrc_policy_str *>(nrc_policy_alloc(ctx, list->count, sizeof(nrc_policy_str)));
    if (!slugs) return "";
    for (size_t i = 0; i < list->count; ++i) slugs[i] = list->items[i]->slug;
    nrc_sort_go(list->count, slug_less, slug_swap, slugs);
    auto *quoted = static_cast<const char **>(nrc_policy_alloc(ctx, list->count, sizeof(const char *)));
    if (!quoted) return "";
    size_t total = 3;  // brackets and the zero byte
    for (size_t i = 0; i < list->count; ++i) {
        quoted[i] = nrc_policy_quote(ctx, slugs[i]);
        size_t n = strlen(quoted[i]) + 1;
        if (total > SIZE_MAX - n) {
            nrc_policy_internal(ctx, "policy diagnostic size overflow");
            return "";
        }
        total += n;
    }
    char *out = static_cast<char *>(nrc_policy_alloc(ctx, total, 1));
    if (!out) return "";
    char *p = out;
    *p++ = '[';
    for (size_t i = 0; i < list->count; ++i) {
        if (i) *p++ = ' ';
        size_t n = strlen(quoted[i]);
        memcpy(p, quoted[i], n);
        p += n;
    }
    *p++ = ']';
    *p = '\0';
    return out;
}

}  // namespace

bool nrc_policy_build_resolver(nrc_policy_ctx *ctx) {
    if (ctx->failed) return false;
    if (ctx->vendor_count > SIZE_MAX - ctx->customer_count) {
        nrc_policy_internal(ctx, "policy resolver size overflow");
        return false;
    }
    if (!nrc_policy_map_init(ctx, &ctx->resolver, ctx->vendor_count + ctx->customer_count)) return false;
    const struct {
        const nrc_policy_app_entry *apps;
        size_t count;
    } lists[] = {{ctx->vendor_apps, ctx->vendor_count}, {ctx->customer_apps, ctx->customer_count}};
    for (const auto &l : lists)
        for (size_t i = 0; i < l.count && !ctx->failed; ++i) {
            add_token(ctx, l.apps[i].name, &l.apps[i]);
            add_token(ctx, l.apps[i].slug, &l.apps[i]);
        }
    if (ctx->failed) return false;
    ctx->candidates = static_cast<nrc_policy_str *>(nrc_policy_alloc(ctx, ctx->resolver.count, sizeof(nrc_policy_str)));
    for (size_t i = 0; i < ctx->resolver.count && !ctx->failed; ++i) {
        const nrc_policy_map_entry &e = ctx->resolver.entries[i];
        if (static_cast<nrc_policy_app_list *>(e.value)->count == 1) ctx->candidates[ctx->candidate_count++] = e.key;
    }
    return !ctx->failed;
}

const nrc_policy_app_entry *nrc_policy_resolve_app(nrc_policy_ctx *ctx, const char *file, uint64_t position,
                                                   nrc_policy_str token) {
    if (ctx->failed) return nullptr;
    auto *list = static_cast<const nrc_policy_app_list *>(nrc_policy_map_get(&ctx->resolver, token));
    if (list && list->count == 1) return list->items[0];
    if (list && list->count > 1) {
        const char *slugs = bracketed_slugs(ctx, list);
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E580", file, position,
                       "app token %s is ambiguous; use one of the explicit slugs %s", nrc_policy_quote(ctx, token),
                       slugs);
        return nullptr;
    }
    nrc_policy_str suggestion = nrc_policy_suggestion(ctx, token, ctx->candidates, ctx->candidate_count);
    if (suggestion.bytes)
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E570", file, position, "unknown app %s; did you mean %s?",
                       nrc_policy_quote(ctx, token), nrc_policy_quote(ctx, suggestion));
    else
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E570", file, position, "unknown app %s", nrc_policy_quote(ctx, token));
    return nullptr;
}

bool nrc_policy_app_value(nrc_policy_ctx *ctx, const char *file, uint64_t position, nrc_policy_str token,
                          nrc_policy_value *out) {
    if (ctx->failed) return false;
    if (!out) {
        nrc_policy_internal(ctx, "missing policy app value output");
        return false;
    }
    const nrc_policy_app_entry *app = nrc_policy_resolve_app(ctx, file, position, token);
    if (!app) return false;
    *out = app->customer ? nrc_policy_number_value("customer_app_id", app->id)
                         : nrc_policy_text_value(ctx, "app_slug", app->slug);
    return !ctx->failed;
}
