#pragma once

/* Producer tables and reader helpers for the application registry tests and benchmarks. */

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "nv/nv_app_registry.h"
#include "plugin/app_registry_state.h"

namespace apptest {

/* The producer capability, issued once per process to these tests. */
inline const void *capability() {
    static const void *cap = [] {
        nv_app_registry_init(64);
        return app_registry_issue_producer_capability();
    }();
    return cap;
}

/* An application table as the producer builds one: entries indexed by id, names by span. */
struct AppTable {
    std::vector<nv_app_entry> entries;
    std::vector<nv_app_span> spans;
    std::string bytes;
    nv_app_view view{};

    explicit AppTable(std::vector<std::pair<uint32_t, std::string>> apps) {
        std::sort(apps.begin(), apps.end());
        spans.reserve(apps.size() + 1);
        uint32_t ordinal = 0;
        for (const auto &[id, name] : apps) {
            if (entries.size() <= id) entries.resize(id + 1);
            spans.push_back({static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(name.size())});
            bytes += name;
            entries[id] = {++ordinal, static_cast<uint32_t>(spans.size()), 0};
        }
        bytes.reserve(1);
        refresh();
    }
    /* Points the view at the vectors again (after an edit). */
    void refresh() {
        view.producer = this;
        view.entries = entries.empty() ? nullptr : entries.data();
        view.entry_count = static_cast<uint32_t>(entries.size());
        view.name_count = static_cast<uint32_t>(spans.size());
        view.name_spans = spans.data();
        view.name_bytes = bytes.data();
        view.name_bytes_length = bytes.size();
        view.total_bytes = 4096;
        view.reserved = 0;
    }
};

/* A category table for an AppTable. */
struct Categories {
    std::vector<nv_app_category_record> records;
    std::vector<uint32_t> slug_indexes;
    std::vector<nv_app_span> spans;
    std::string strings;
    nv_app_category_view view{};

    uint32_t add_string(const std::string &text) {
        spans.push_back({static_cast<uint32_t>(strings.size()), static_cast<uint32_t>(text.size())});
        strings += text;
        return static_cast<uint32_t>(spans.size());
    }
    void set(uint32_t id, const std::vector<std::string> &slugs, const std::string &vendor = "") {
        if (records.size() <= id) records.resize(id + 1);
        nv_app_category_record &record = records[id];
        record.first_slug = slugs.empty() ? 0 : static_cast<uint32_t>(slug_indexes.size());
        record.slug_count = static_cast<uint32_t>(slugs.size());
        for (const std::string &slug : slugs) slug_indexes.push_back(add_string(slug));
        record.vendor = vendor.empty() ? 0 : add_string(vendor);
    }
    const nv_app_category_view *finish() {
        view.version = NV_APP_CATEGORY_VIEW_VERSION;
        view.size = sizeof view;
        view.producer = this;
        view.records = records.empty() ? nullptr : records.data();
        view.record_count = static_cast<uint32_t>(records.size());
        view.slug_index_count = static_cast<uint32_t>(slug_indexes.size());
        view.slug_indexes = slug_indexes.empty() ? nullptr : slug_indexes.data();
        view.string_count = static_cast<uint32_t>(spans.size());
        view.string_spans = spans.data();
        view.string_bytes = strings.data();
        view.string_bytes_length = strings.size();
        view.total_bytes = 512;
        return &view;
    }
};

/* One whole publication of view (null withdraws every name); the retired pair it returns. */
inline nv_app_registry_retired publish(const nv_app_view *view, const nv_app_category_view *category = nullptr) {
    const void *cap = capability();
    nv_app_registry_retired retired{};
    if (nv_app_registry_prepare_borrowed_internal(cap, view) != 0) return retired;
    if (category != nullptr && nv_app_registry_prepare_category_internal(cap, view, category) != 0) {
        nv_app_registry_cancel_borrowed_internal(cap, view);
        return retired;
    }
    nv_app_registry_publication_begin_internal(cap, view);
    nv_app_registry_publish_borrowed_internal(cap, view, &retired);
    nv_app_registry_publication_end_internal(cap);
    return retired;
}

/* Back to no view at all, so the next test starts from the reserved names alone. */
inline void withdraw_all() {
    nv_app_registry_retired retired = publish(nullptr);
    nv_app_registry_retire_try_reclaim_internal(capability(), &retired);
}

/* A reader slot of the calling thread, online for the scope. */
class OnlineReader {
public:
    OnlineReader() : slot_(nv_app_registry_thread_alloc_slot()) {
        if (slot_ >= 0) nv_app_registry_thread_online(slot_);
    }
    ~OnlineReader() {
        if (slot_ < 0) return;
        nv_app_registry_thread_offline(slot_);
        nv_app_registry_thread_free_slot(slot_);
    }
    int32_t slot() const { return slot_; }

private:
    int32_t slot_;
};

inline std::string name_of(uint16_t id) {
    char name[NV_APP_NAME_BYTES];
    return nv_app_name_copy(id, name) == 0 ? std::string(name) : std::string("<error>");
}

} /* namespace apptest */
