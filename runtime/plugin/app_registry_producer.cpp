/*
 * The application registry's one producer: the capability, preparing borrowed views (checked
 * whole before they can be published), and publications that make a view active and hand the
 * previous one back for reclamation once no copy window can see it.
 */
#include <cstring>
#include <vector>

#include <sched.h>

#include "nv/nv_errno.h"
#include "nv/nv_plugin_runtime.h"
#include "plugin/app_names.h"
#include "plugin/app_registry_state.h"

static_assert(sizeof(nv_app_entry) == 16 && sizeof(nv_app_span) == 8);
static_assert(sizeof(nv_app_view) == 64);
static_assert(sizeof(nv_app_category_record) == 16);
static_assert(sizeof(nv_app_category_view) == 96);

namespace {

const char g_capability_token = 0;
std::atomic<const void *> g_capability{nullptr};
std::atomic<bool> g_capability_once_issued{false};
std::atomic<bool> g_capability_live{false};

std::atomic<const nv_app_view *> g_prepared_candidate{nullptr};
std::atomic<bool> g_prepared_valid{false};
std::atomic<const nv_app_category_view *> g_prepared_category{nullptr};

std::atomic<bool> g_cut_active{false};
std::atomic<bool> g_cut_published{false};
std::atomic<const nv_app_view *> g_cut_candidate{nullptr};
std::atomic<uint64_t> g_cut_token{0};
std::atomic<uint64_t> g_completed_token{0};

std::atomic<const nv_app_view *> g_retired_view{nullptr};
std::atomic<uint64_t> g_retired_token{0};
std::atomic<const nv_app_category_view *> g_retired_category{nullptr};
std::atomic<uint64_t> g_pending_reclaim_bytes{0};
std::atomic<uint64_t> g_publish_total{0};

bool live(const void *capability) {
    return capability != nullptr && g_capability_live.load() && g_capability.load() == capability;
}

bool publication_open() { return (g_publication_epoch.load() & 1u) != 0; }

void require_live(const void *capability) {
    if (!live(capability)) app_registry_violation("producer call without the live capability");
}

bool prepared(const nv_app_view *view) { return g_prepared_valid.load() && g_prepared_candidate.load() == view; }

bool entry_present(const nv_app_view *view, uint32_t id) {
    return id < view->entry_count && view->entries[id].ordinal != 0;
}

bool view_ok(const nv_app_view *view) {
    if (view->producer == nullptr || view->reserved != 0 || view->entry_count > NV_APP_REGISTRY_MAX_ENTRIES ||
        (view->entry_count == 0) != (view->entries == nullptr) || view->name_spans == nullptr ||
        view->name_bytes == nullptr || view->total_bytes == 0)
        return false;
    uint32_t next_ordinal = 1;
    for (uint32_t id = 0; id < view->entry_count; id++) {
        const nv_app_entry &entry = view->entries[id];
        if (entry.reserved != 0) return false;
        if (entry.ordinal == 0) {
            if (entry.name_id != 0) return false;
            continue;
        }
        if (entry.ordinal != next_ordinal++ || entry.name_id == 0 || entry.name_id > view->name_count) return false;
        const nv_app_span span = view->name_spans[entry.name_id - 1];
        if (span.offset > view->name_bytes_length || span.length > view->name_bytes_length - span.offset) return false;
        const char *name = view->name_bytes + span.offset;
        if (!valid_utf8_name(name, span.length)) return false;
        const bool reserved = nv_app_id_is_sdk_reserved(static_cast<uint16_t>(id)) != 0;
        if (id < 100 && !reserved) return false;
        if (reserved && !app_registry_is_reserved_name(static_cast<uint16_t>(id), name, span.length)) return false;
    }
    return true;
}

bool category_ok(const nv_app_view *view, const nv_app_category_view *category) {
    if (category->producer == nullptr || category->reserved0 != 0 || category->reserved1 != 0 ||
        category->reserved2 != 0 || category->record_count > view->entry_count ||
        (category->record_count == 0) != (category->records == nullptr) ||
        (category->slug_index_count == 0) != (category->slug_indexes == nullptr) ||
        view->total_bytes > UINT64_MAX - category->total_bytes)
        return false;
    for (uint32_t id = 0; id < category->record_count; id++) {
        const nv_app_category_record &record = category->records[id];
        if (record.reserved != 0) return false;
        const char *bytes = nullptr;
        size_t length = 0;
        if (record.vendor != 0 &&
            (!entry_present(view, id) || !vendor_string(category, record.vendor, &bytes, &length) ||
             !valid_text(bytes, length)))
            return false;
        if (record.slug_count == 0) {
            if (record.first_slug != 0) return false;
            continue;
        }
        if (record.slug_count > NV_APP_CATEGORY_MAX_SLUGS || !entry_present(view, id) ||
            uint64_t{record.first_slug} + record.slug_count > category->slug_index_count)
            return false;
        for (uint32_t i = 0; i < record.slug_count; i++)
            if (!category_slug(category, record.first_slug + i, &bytes, &length) || !valid_category_slug(bytes, length))
                return false;
    }
    return true;
}

void clear_prepared() {
    g_prepared_valid.store(false);
    g_prepared_candidate.store(nullptr);
    g_prepared_category.store(nullptr);
}

void clear_cut() {
    g_cut_active.store(false);
    g_cut_published.store(false);
    g_cut_candidate.store(nullptr);
    g_cut_token.store(0);
}

} /* namespace */

void app_registry_reset_producer_state() {
    g_capability_live.store(false);
    clear_prepared();
    clear_cut();
    g_completed_token.store(0);
    g_retired_view.store(nullptr);
    g_retired_token.store(0);
    g_retired_category.store(nullptr);
    g_pending_reclaim_bytes.store(0);
    g_publish_total.store(0);
}

bool app_registry_producer_quiet() {
    return !publication_open() && !g_prepared_valid.load() && g_retired_view.load() == nullptr &&
           g_retired_category.load() == nullptr && !g_capability_live.load();
}

const void *app_registry_issue_producer_capability() {
    std::lock_guard<std::mutex> lock(g_lifecycle_lock);
    if (!g_initialized.load() || g_capability_once_issued.exchange(true)) return nullptr;
    g_capability.store(&g_capability_token);
    g_capability_live.store(true);
    return &g_capability_token;
}

const void *nv_app_registry_producer_acquire_internal(void) {
    if (!nv_runtime_in_signatures_global_init_internal()) return nullptr;
    return app_registry_issue_producer_capability();
}

void nv_app_registry_producer_release_internal(const void *capability) {
    std::lock_guard<std::mutex> lock(g_lifecycle_lock);
    require_live(capability);
    if (publication_open() || g_prepared_valid.load() || g_active_view.load() != nullptr ||
        g_active_category.load() != nullptr || g_retired_view.load() != nullptr)
        app_registry_violation("producer released while it still has views");
    g_capability_live.store(false);
}

int nv_app_registry_prepare_borrowed_internal(const void *capability, const nv_app_view *view) {
    if (!live(capability)) return -1;
    if (g_prepared_valid.load()) return -NV_EBUSY;
    if (g_retired_view.load() != nullptr) return -NV_EAGAIN;
    if (view != nullptr && !view_ok(view)) return -NV_EINVAL;
    g_prepared_category.store(nullptr);
    g_prepared_candidate.store(view);
    g_prepared_valid.store(true);
    return 0;
}

int nv_app_registry_prepare_category_internal(const void *capability, const nv_app_view *view,
                                              const nv_app_category_view *category) {
    if (!live(capability)) return -1;
    if (view == nullptr || category == nullptr || !prepared(view) || publication_open()) return -NV_EINVAL;
    if (g_prepared_category.load() != nullptr) return -NV_EBUSY;
    if (category->version != NV_APP_CATEGORY_VIEW_VERSION || category->size != sizeof(nv_app_category_view))
        return -NV_ENOTSUP;
    if (!category_ok(view, category)) return -NV_EINVAL;
    g_prepared_category.store(category);
    return 0;
}

void nv_app_registry_cancel_borrowed_internal(const void *capability, const nv_app_view *view) {
    require_live(capability);
    if (!prepared(view) || publication_open()) app_registry_violation("cancel of a view that is not prepared");
    clear_prepared();
}

int nv_app_registry_publication_begin_internal(const void *capability, const nv_app_view *view) {
    require_live(capability);
    if (!prepared(view) || publication_open() || g_retired_view.load() != nullptr)
        app_registry_violation("publication begun without its prepared view or with a view awaiting reclamation");
    const int rc = pthread_mutex_lock(&g_admission_mutex);
    if (rc != 0) return -rc;
    const uint64_t token = g_publication_epoch.fetch_add(1) + 1;
    g_cut_token.store(token);
    g_cut_candidate.store(view);
    g_cut_published.store(false);
    g_cut_active.store(true);
    /* Windows open now may see the active view; no new one opens until the end. */
    std::vector<uint32_t> noted;
    const uint32_t max = g_max_readers.load();
    for (uint32_t i = 0; i < max; i++)
        if (g_readers[i].in_copy.load()) noted.push_back(i);
    for (uint32_t i : noted)
        while (g_readers[i].in_copy.load(std::memory_order_acquire)) sched_yield();
    g_completed_token.store(token);
    return 0;
}

int nv_app_registry_publish_borrowed_internal(const void *capability, const nv_app_view *view,
                                              nv_app_registry_retired *retired_out) {
    require_live(capability);
    if (retired_out == nullptr || !g_cut_active.load() || g_cut_published.load() || g_cut_candidate.load() != view ||
        !prepared(view) || g_retired_view.load() != nullptr)
        app_registry_violation("publish outside the open publication of its view");
    const nv_app_view *old_view = g_active_view.exchange(view, std::memory_order_acq_rel);
    const nv_app_category_view *old_category =
        g_active_category.exchange(g_prepared_category.load(), std::memory_order_acq_rel);
    clear_prepared();
    *retired_out = nv_app_registry_retired{};
    if (old_view != nullptr) {
        g_retired_view.store(old_view);
        g_retired_token.store(g_cut_token.load());
        g_retired_category.store(old_category);
        g_pending_reclaim_bytes.store(old_view->total_bytes +
                                      (old_category != nullptr ? old_category->total_bytes : 0));
        *retired_out = nv_app_registry_retired{old_view, g_cut_token.load()};
    } else if (old_category != nullptr) {
        app_registry_violation("an active category without its view");
    }
    g_publish_total.fetch_add(1);
    g_cut_published.store(true);
    return 0;
}

void nv_app_registry_publication_end_internal(const void *capability) {
    require_live(capability);
    if (!g_cut_active.load() || !g_cut_published.load() || g_prepared_valid.load())
        app_registry_violation("publication ended before it published");
    g_publication_epoch.fetch_add(1);
    clear_cut();
    if (g_retired_view.load() == nullptr) g_completed_token.store(0);
    pthread_mutex_unlock(&g_admission_mutex);
}

void nv_app_registry_publication_abort_internal(const void *capability, const nv_app_view *view) {
    require_live(capability);
    if (!g_cut_active.load() || g_cut_published.load() || g_cut_candidate.load() != view)
        app_registry_violation("abort of a publication that is not open or already published");
    g_publication_epoch.fetch_add(1);
    clear_cut();
    g_completed_token.store(0);
    pthread_mutex_unlock(&g_admission_mutex);
}

int nv_app_registry_retire_try_reclaim_internal(const void *capability, nv_app_registry_retired *retired) {
    require_live(capability);
    if (retired == nullptr || retired->view != g_retired_view.load() || retired->token != g_retired_token.load() ||
        retired->token != g_completed_token.load() || publication_open())
        app_registry_violation("reclaim of a pair the registry did not retire");
    if (retired->view == nullptr) return 0;
    g_retired_view.store(nullptr);
    g_retired_token.store(0);
    g_retired_category.store(nullptr);
    g_pending_reclaim_bytes.store(0);
    g_completed_token.store(0);
    *retired = nv_app_registry_retired{};
    return 1;
}

int nv_app_registry_producer_capability_is_live_private(const void *capability) { return live(capability) ? 1 : 0; }

int nv_app_registry_producer_in_publication_context_private(const void *capability) {
    require_live(capability);
    return g_prepared_valid.load() || publication_open() ? 1 : 0;
}

int nv_app_registry_producer_has_view_private(const void *capability) {
    require_live(capability);
    return (g_prepared_valid.load() && g_prepared_candidate.load() != nullptr) || g_active_view.load() != nullptr ? 1
                                                                                                                  : 0;
}

uint64_t nv_app_registry_pending_reclaim_bytes(void) { return g_pending_reclaim_bytes.load(); }

uint64_t nv_app_registry_publish_total(void) { return g_publish_total.load(); }
