/*
 * The application registry's readers: initialisation, reader slots, copy windows, name copies
 * and iteration. A copy window notes the active view while holding the admission mutex, so a
 * publication, which holds that mutex from its begin to its end and first waits for the
 * windows already open, never retires a view a window can still see.
 */
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/log_line.h"
#include "plugin/app_names.h"
#include "plugin/app_registry_state.h"

app_reader_slot g_readers[NV_APP_REGISTRY_MAX_READERS];
std::atomic<uint32_t> g_max_readers{0};
std::atomic<bool> g_initialized{false};
std::mutex g_lifecycle_lock;
std::mutex g_slot_lock;
pthread_mutex_t g_admission_mutex;
std::atomic<const nv_app_view *> g_active_view{nullptr};
std::atomic<const nv_app_category_view *> g_active_category{nullptr};
std::atomic<uint64_t> g_publication_epoch{0};

namespace {

struct reserved_name {
    uint16_t id;
    const char *name;
};

/* Ids the plug-in interface reserves, in ascending order. */
constexpr reserved_name g_sdk_app_names[] = {
    {0, "unclassified"},
    {1, "unknown_tcp"},
    {2, "unknown_udp"},
    {10, "http"},
    {11, "tls"},
    {12, "dns"},
    {13, "quic"},
    {14, "dtls"},
    {15, "icmp"},
    {16, "ssh"},
    {17, "stun"},
    {18, "dhcp"},
    {19, "dhcpv6"},
    {20, "http/1.0"},
    {21, "http/1.1"},
    {22, "http/2"},
    {23, "http/3"},
    {30, "tls1.0"},
    {31, "tls1.1"},
    {32, "tls1.2"},
    {33, "tls1.3"},
    {40, "quic-v1"},
    {41, "quic-v2"},
    {42, "gquic"},
    {43, "quic-draft"},
    {50, "dtls1.0"},
    {51, "dtls1.2"},
    {52, "dtls1.3"},
    {60, "wireguard"},
    {100, "signature_base"},
    {101, "Google"},
    {102, "Google Video"},
    {120, "Agora.io"},
    {121, "Length Framed Demo"},
    {122, "Discord Voice"},
};
static_assert(std::size(g_sdk_app_names) == 35);

struct copy_window {
    int32_t slot;
    const nv_app_view *view;
    const nv_app_category_view *category;
};

thread_local int32_t g_control_reader_slot = -1;
thread_local bool g_iter_active = false;
thread_local copy_window g_iter_admitted{};

bool is_self(pthread_t thread) { return pthread_equal(thread, pthread_self()) != 0; }

app_reader_slot &slot_of(int32_t slot, const char *what) {
    if (!g_initialized.load() || slot < 0 || static_cast<uint32_t>(slot) >= g_max_readers.load())
        app_registry_violation(what);
    return g_readers[slot];
}

bool owned_by_caller(const app_reader_slot &s) { return s.allocated.load() && is_self(s.owner.load()); }

bool online_for_caller(const app_reader_slot &s) {
    return owned_by_caller(s) && s.online.load() && is_self(s.online_thread.load());
}

/* The calling thread's online slot, or -1. */
int32_t caller_online_slot() {
    if (!g_initialized.load()) return -1;
    int32_t found = -1;
    const uint32_t max = g_max_readers.load();
    for (uint32_t i = 0; i < max; i++) {
        if (!online_for_caller(g_readers[i])) continue;
        if (found >= 0) app_registry_violation("a thread is online in more than one reader slot");
        found = static_cast<int32_t>(i);
    }
    return found;
}

bool open_window(copy_window *window) {
    const int32_t slot = caller_online_slot();
    if (slot < 0) return false;
    app_reader_slot &s = g_readers[slot];
    pthread_mutex_lock(&g_admission_mutex);
    bool admitted = false;
    {
        std::lock_guard<std::mutex> lock(g_slot_lock);
        if (s.online.load() && !s.in_copy.load()) {
            s.in_copy.store(true);
            *window = copy_window{slot, g_active_view.load(std::memory_order_acquire),
                                  g_active_category.load(std::memory_order_acquire)};
            admitted = true;
        }
    }
    pthread_mutex_unlock(&g_admission_mutex);
    return admitted;
}

void close_window(const copy_window &window) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    g_readers[window.slot].in_copy.store(false, std::memory_order_release);
}

const char *reserved_name_of(uint16_t id) {
    for (const reserved_name &r : g_sdk_app_names)
        if (r.id == id) return r.name;
    return nullptr;
}

/* The published name of a present id into out (zeroed, 48 bytes); false for an absent id. */
bool published_name(const nv_app_view *view, uint32_t id, char *out) {
    if (view == nullptr || id >= view->entry_count || view->entries[id].ordinal == 0) return false;
    const uint32_t name_id = view->entries[id].name_id;
    if (name_id == 0 || name_id > view->name_count) app_registry_violation("published entry names no name span");
    const nv_app_span span = view->name_spans[name_id - 1];
    if (span.offset > view->name_bytes_length || span.length > view->name_bytes_length - span.offset ||
        span.length == 0 || span.length >= NV_APP_NAME_BYTES)
        app_registry_violation("published name span outside its bytes");
    std::memcpy(out, view->name_bytes + span.offset, span.length);
    return true;
}

} /* namespace */

void app_registry_violation(const char *reason) {
    NV_LOG_ERR("engine", "Application registry contract violated: %s", reason);
    std::abort();
}

bool app_registry_is_reserved_name(uint16_t id, const char *bytes, size_t length) {
    const char *name = reserved_name_of(id);
    return name != nullptr && std::strlen(name) == length && std::memcmp(name, bytes, length) == 0;
}

int nv_app_id_is_sdk_reserved(uint16_t app_id) { return reserved_name_of(app_id) != nullptr ? 1 : 0; }

int nv_app_registry_init(uint32_t reader_slots) {
    std::lock_guard<std::mutex> lock(g_lifecycle_lock);
    if (g_initialized.load()) return 1;
    if (reader_slots < 1 || reader_slots > NV_APP_REGISTRY_MAX_READERS) return -22;
    if (pthread_mutex_init(&g_admission_mutex, nullptr) != 0) return -22;
    for (app_reader_slot &s : g_readers) {
        s.allocated.store(false);
        s.online.store(false);
        s.in_copy.store(false);
        s.owner.store(pthread_t{});
        s.online_thread.store(pthread_t{});
    }
    g_max_readers.store(reader_slots);
    g_active_view.store(nullptr);
    g_active_category.store(nullptr);
    g_publication_epoch.store(0);
    app_registry_reset_producer_state();
    g_control_reader_slot = -1;
    g_initialized.store(true);
    return 0;
}

void nv_app_registry_shutdown(void) {
    std::lock_guard<std::mutex> lock(g_lifecycle_lock);
    if (!g_initialized.load()) return;
    if (!app_registry_producer_quiet() || g_active_view.load() != nullptr || g_active_category.load() != nullptr)
        app_registry_violation("shutdown while the producer holds views or the capability");
    for (const app_reader_slot &s : g_readers)
        if (s.allocated.load() || s.online.load() || s.in_copy.load())
            app_registry_violation("shutdown while a reader slot is in use");
    g_initialized.store(false);
    g_max_readers.store(0);
    g_control_reader_slot = -1;
    pthread_mutex_destroy(&g_admission_mutex);
}

int32_t nv_app_registry_thread_alloc_slot(void) {
    std::lock_guard<std::mutex> lock(g_slot_lock);
    if (!g_initialized.load()) return -1;
    const uint32_t max = g_max_readers.load();
    for (uint32_t i = 0; i < max; i++) {
        app_reader_slot &s = g_readers[i];
        if (s.allocated.load()) continue;
        s.owner.store(pthread_self());
        s.online.store(false);
        s.in_copy.store(false);
        s.allocated.store(true);
        return static_cast<int32_t>(i);
    }
    return -1;
}

void nv_app_registry_thread_free_slot(int32_t slot) {
    app_reader_slot &s = slot_of(slot, "free of an unknown reader slot");
    std::lock_guard<std::mutex> lock(g_slot_lock);
    if (!owned_by_caller(s) || s.online.load() || s.in_copy.load())
        app_registry_violation("free of a reader slot not owned by the caller or still online");
    s.allocated.store(false);
    s.owner.store(pthread_t{});
}

void nv_app_registry_thread_online(int32_t slot) {
    app_reader_slot &s = slot_of(slot, "online with an unknown reader slot");
    if (!owned_by_caller(s) || s.online.load() || s.in_copy.load())
        app_registry_violation("online with a reader slot not owned by the caller or already online");
    pthread_mutex_lock(&g_admission_mutex);
    {
        std::lock_guard<std::mutex> lock(g_slot_lock);
        s.online_thread.store(pthread_self());
        s.online.store(true);
    }
    pthread_mutex_unlock(&g_admission_mutex);
}

void nv_app_registry_thread_offline(int32_t slot) {
    app_reader_slot &s = slot_of(slot, "offline with an unknown reader slot");
    if (!online_for_caller(s) || s.in_copy.load())
        app_registry_violation("offline with a reader slot not online for the caller");
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::lock_guard<std::mutex> lock(g_slot_lock);
    s.online.store(false);
    s.online_thread.store(pthread_t{});
}

void nv_app_registry_quiescent(int32_t slot) {
    app_reader_slot &s = slot_of(slot, "quiescent with an unknown reader slot");
    if (!online_for_caller(s) || s.in_copy.load())
        app_registry_violation("quiescent with a reader slot not online for the caller");
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

int nv_app_registry_control_slot_bind_internal(int32_t slot) {
    if (!g_initialized.load() || slot < 0 || static_cast<uint32_t>(slot) >= g_max_readers.load() ||
        g_control_reader_slot != -1)
        return -1;
    const app_reader_slot &s = g_readers[slot];
    if (!owned_by_caller(s) || s.online.load() || s.in_copy.load()) return -1;
    g_control_reader_slot = slot;
    return 0;
}

void nv_app_registry_control_slot_unbind_internal(int32_t slot) {
    const app_reader_slot &s = slot_of(slot, "unbind of an unknown control slot");
    if (slot != g_control_reader_slot || !owned_by_caller(s) || s.online.load() || s.in_copy.load())
        app_registry_violation("unbind of a slot that is not the caller's offline control slot");
    g_control_reader_slot = -1;
}

int nv_app_registry_current_thread_has_reader_internal(void) {
    if (!g_initialized.load()) return 0;
    int online = 0;
    const uint32_t max = g_max_readers.load();
    for (uint32_t i = 0; i < max; i++)
        if (online_for_caller(g_readers[i])) online++;
    return online == 1 ? 1 : 0;
}

int nv_app_name_copy(uint16_t app_id, char out[NV_APP_NAME_BYTES]) {
    if (out == nullptr) return -22;
    std::memset(out, 0, NV_APP_NAME_BYTES);
    copy_window window;
    if (!open_window(&window)) return -1;
    if (const char *reserved = reserved_name_of(app_id))
        std::memcpy(out, reserved, std::strlen(reserved));
    else if (!published_name(window.view, app_id, out))
        std::memcpy(out, "unknown", 7);
    close_window(window);
    return 0;
}

int nv_app_registry_iter_copy(nv_app_registry_iter_fn fn, void *context) {
    if (fn == nullptr) return -22;
    copy_window window;
    if (!open_window(&window)) return -1;
    g_iter_admitted = window;
    g_iter_active = true;
    char name[NV_APP_NAME_BYTES];
    bool go_on = true;
    for (const reserved_name &r : g_sdk_app_names) {
        std::memset(name, 0, sizeof name);
        std::memcpy(name, r.name, std::strlen(r.name));
        if (!(go_on = fn(r.id, name, context) != 0)) break;
    }
    const uint32_t count = window.view != nullptr ? window.view->entry_count : 0;
    for (uint32_t id = 0; go_on && id < count; id++) {
        if (reserved_name_of(static_cast<uint16_t>(id)) != nullptr) continue;
        std::memset(name, 0, sizeof name);
        if (!published_name(window.view, id, name)) continue;
        go_on = fn(static_cast<uint16_t>(id), name, context) != 0;
    }
    g_iter_active = false;
    g_iter_admitted = copy_window{};
    close_window(window);
    return 0;
}

int nv_app_registry_iter_category_copy(uint16_t app_id, char out[NV_APP_TEXT_BYTES]) {
    if (out == nullptr) return -22;
    std::memset(out, 0, NV_APP_TEXT_BYTES);
    if (!g_iter_active) return -1;
    const nv_app_category_view *category = g_iter_admitted.category;
    if (category == nullptr || app_id >= category->record_count) return 0;
    const nv_app_category_record &record = category->records[app_id];
    size_t length = 0;
    for (uint32_t i = 0; i < record.slug_count; i++) {
        const char *slug = nullptr;
        size_t slug_length = 0;
        if (!category_slug(category, record.first_slug + i, &slug, &slug_length))
            app_registry_violation("published category slug outside its strings");
        const size_t separator = i == 0 ? 0 : 1;
        if (length + separator + slug_length > NV_APP_TEXT_BYTES - 1) return 1;
        if (separator != 0) out[length++] = '/';
        std::memcpy(out + length, slug, slug_length);
        length += slug_length;
    }
    return 0;
}

int nv_app_registry_iter_vendor_copy(uint16_t app_id, char out[NV_APP_TEXT_BYTES]) {
    if (out == nullptr) return -22;
    std::memset(out, 0, NV_APP_TEXT_BYTES);
    if (!g_iter_active) return -1;
    const nv_app_category_view *category = g_iter_admitted.category;
    if (category == nullptr || app_id >= category->record_count) return 0;
    const char *vendor = nullptr;
    size_t length = 0;
    if (!vendor_string(category, category->records[app_id].vendor, &vendor, &length))
        app_registry_violation("published vendor outside its strings");
    if (length <= NV_APP_TEXT_BYTES - 1) {
        std::memcpy(out, vendor, length);
        return 0;
    }
    /* Cut on a character boundary: back over continuation bytes. */
    size_t cut = NV_APP_TEXT_BYTES - 1;
    while (cut > 0 && (static_cast<unsigned char>(vendor[cut]) & 0xC0) == 0x80) cut--;
    std::memcpy(out, vendor, cut);
    return 1;
}
