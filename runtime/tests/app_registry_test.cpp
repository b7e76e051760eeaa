/* The application registry: reserved names, the producer's borrowed views and categories,
 * reader slots and copy windows, and the text rules the views are checked with. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_registry_support.h"
#include "nv/nv_app_registry.h"
#include "nv/nv_nvsg_load_failure.h"
#include "plugin/app_names.h"
#include "plugin/nvsg_load_failures.h"

using apptest::AppTable;
using apptest::capability;
using apptest::Categories;
using apptest::name_of;
using apptest::OnlineReader;

namespace {

class AppRegistry : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(capability(), nullptr); }
    void TearDown() override { apptest::withdraw_all(); }
};

struct Walk {
    std::vector<std::pair<uint16_t, std::string>> seen;
    std::vector<std::string> categories, vendors;
    size_t stop_after = SIZE_MAX;
};

int record_walk(uint16_t id, const char *name, void *context) {
    auto *walk = static_cast<Walk *>(context);
    walk->seen.emplace_back(id, name);
    char text[NV_APP_TEXT_BYTES];
    nv_app_registry_iter_category_copy(id, text);
    walk->categories.emplace_back(text);
    nv_app_registry_iter_vendor_copy(id, text);
    walk->vendors.emplace_back(text);
    return walk->seen.size() < walk->stop_after ? 1 : 0;
}

TEST_F(AppRegistry, ReservedIdsHaveTheirBuiltInNamesInTableOrder) {
    int reserved = 0;
    for (uint32_t id = 0; id <= 0xFFFF; id++) reserved += nv_app_id_is_sdk_reserved(static_cast<uint16_t>(id));
    EXPECT_EQ(reserved, 35);
    OnlineReader reader;
    ASSERT_GE(reader.slot(), 0);
    EXPECT_EQ(name_of(0), "unclassified");
    EXPECT_EQ(name_of(1), "unknown_tcp");
    EXPECT_EQ(name_of(102), "Google Video");
    EXPECT_EQ(name_of(122), "Discord Voice");
    EXPECT_EQ(name_of(5), "unknown");
    EXPECT_EQ(name_of(4000), "unknown");
    Walk walk;
    ASSERT_EQ(nv_app_registry_iter_copy(record_walk, &walk), 0);
    ASSERT_EQ(walk.seen.size(), 35u);
    EXPECT_EQ(walk.seen.front(), std::make_pair(uint16_t{0}, std::string("unclassified")));
    EXPECT_EQ(walk.seen[13], std::make_pair(uint16_t{20}, std::string("http/1.0")));
    EXPECT_EQ(walk.seen.back(), std::make_pair(uint16_t{122}, std::string("Discord Voice")));
    for (size_t i = 1; i < walk.seen.size(); i++) EXPECT_LT(walk.seen[i - 1].first, walk.seen[i].first);
}

TEST_F(AppRegistry, ReadersWithoutAnOnlineSlotGetNothing) {
    char name[NV_APP_NAME_BYTES];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(nv_app_name_copy(1, name), -1); /* no slot at all */
    EXPECT_EQ(std::string(name, sizeof name), std::string(sizeof name, '\0'));
    const int32_t slot = nv_app_registry_thread_alloc_slot();
    ASSERT_GE(slot, 0);
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(nv_app_name_copy(1, name), -1); /* allocated but offline */
    EXPECT_EQ(std::string(name, sizeof name), std::string(sizeof name, '\0'));
    Walk walk;
    EXPECT_EQ(nv_app_registry_iter_copy(record_walk, &walk), -1);
    EXPECT_EQ(nv_app_registry_current_thread_has_reader_internal(), 0);
    nv_app_registry_thread_online(slot);
    EXPECT_EQ(nv_app_registry_current_thread_has_reader_internal(), 1);
    nv_app_registry_quiescent(slot);
    EXPECT_EQ(nv_app_name_copy(1, nullptr), -22);
    EXPECT_EQ(nv_app_registry_iter_copy(nullptr, nullptr), -22);
    char text[NV_APP_TEXT_BYTES];
    EXPECT_EQ(nv_app_registry_iter_category_copy(1, text), -1); /* outside a walk */
    EXPECT_EQ(nv_app_registry_iter_vendor_copy(1, text), -1);
    EXPECT_EQ(nv_app_registry_iter_vendor_copy(1, nullptr), -22);
    nv_app_registry_thread_offline(slot);
    EXPECT_EQ(nv_app_registry_control_slot_bind_internal(slot), 0);
    EXPECT_EQ(nv_app_registry_control_slot_bind_internal(slot), -1); /* the thread has one already */
    nv_app_registry_control_slot_unbind_internal(slot);
    nv_app_registry_thread_free_slot(slot);
    EXPECT_EQ(nv_app_registry_init(64), 1);
}

TEST_F(AppRegistry, PreparingRefusesViewsThatBreakTheRules) {
    struct Case {
        const char *what;
        std::vector<std::pair<uint32_t, std::string>> apps;
        void (*edit)(AppTable &);
    };
    const Case cases[] = {
        {"unreserved id below 100", {{5, "five"}}, nullptr},
        {"reserved id with another name", {{10, "HTTP"}}, nullptr},
        {"reserved id 101 not Google", {{101, "Gmail"}}, nullptr},
        {"ordinals 1, 2, 4", {{200, "a"}, {201, "b"}, {202, "c"}}, [](AppTable &t) { t.entries[202].ordinal = 4; }},
        {"entry reserved field", {{200, "a"}}, [](AppTable &t) { t.entries[200].reserved = 1; }},
        {"absent entry with a name", {{200, "a"}}, [](AppTable &t) { t.entries[150].name_id = 1; }},
        {"name id beyond the spans", {{200, "a"}}, [](AppTable &t) { t.entries[200].name_id = 2; }},
        {"span outside the bytes", {{200, "a"}}, [](AppTable &t) { t.spans[0].length = 2; }},
        {"48-byte name", {{200, std::string(48, 'n')}}, nullptr},
        {"empty name", {{200, ""}}, nullptr},
        {"name with NUL", {{200, std::string("a\0b", 3)}}, nullptr},
        {"overlong UTF-8 in a name", {{200, "\xC0\x80"}}, nullptr},
        {"no producer", {{200, "a"}}, [](AppTable &t) { t.view.producer = nullptr; }},
        {"no total bytes", {{200, "a"}}, [](AppTable &t) { t.view.total_bytes = 0; }},
        {"view reserved field", {{200, "a"}}, [](AppTable &t) { t.view.reserved = 1; }},
        {"entry count above 65536", {{200, "a"}}, [](AppTable &t) { t.view.entry_count = 65537; }},
        {"entries without a count", {{200, "a"}}, [](AppTable &t) { t.view.entry_count = 0; }},
        {"no name bytes", {{200, "a"}}, [](AppTable &t) { t.view.name_bytes = nullptr; }},
    };
    for (const Case &c : cases) {
        AppTable table(c.apps);
        if (c.edit != nullptr) c.edit(table);
        EXPECT_EQ(nv_app_registry_prepare_borrowed_internal(capability(), &table.view), -22) << c.what;
    }
    AppTable good({{10, "http"}, {101, "Google"}, {200, "Example"}, {201, "tab\tname"}});
    EXPECT_EQ(nv_app_registry_prepare_borrowed_internal(nullptr, &good.view), -1);
    EXPECT_EQ(nv_app_registry_prepare_borrowed_internal(&good, &good.view), -1);
    ASSERT_EQ(nv_app_registry_prepare_borrowed_internal(capability(), &good.view), 0);
    EXPECT_EQ(nv_app_registry_prepare_borrowed_internal(capability(), &good.view), -16);
    EXPECT_EQ(nv_app_registry_producer_in_publication_context_private(capability()), 1);
    EXPECT_EQ(nv_app_registry_producer_has_view_private(capability()), 1);
    nv_app_registry_cancel_borrowed_internal(capability(), &good.view);
    EXPECT_EQ(nv_app_registry_producer_in_publication_context_private(capability()), 0);
}

TEST_F(AppRegistry, PublishingRetiresTheOldViewUntilItIsReclaimed) {
    AppTable first({{200, "First"}, {300, "Shared"}});
    AppTable second({{200, "Second"}});
    AppTable third({{200, "Third"}});
    OnlineReader reader;
    const uint64_t published = nv_app_registry_publish_total();

    nv_app_registry_retired retired = apptest::publish(&first.view);
    EXPECT_EQ(retired.view, nullptr);
    EXPECT_EQ(retired.token, 0u);
    EXPECT_EQ(name_of(200), "First");
    EXPECT_EQ(name_of(300), "Shared");

    retired = apptest::publish(&second.view);
    EXPECT_EQ(retired.view, &first.view);
    EXPECT_NE(retired.token, 0u);
    EXPECT_EQ(nv_app_registry_pending_reclaim_bytes(), 4096u);
    EXPECT_EQ(name_of(200), "Second");
    EXPECT_EQ(name_of(300), "unknown");
    EXPECT_EQ(nv_app_registry_prepare_borrowed_internal(capability(), &third.view), -35);

    EXPECT_EQ(nv_app_registry_retire_try_reclaim_internal(capability(), &retired), 1);
    EXPECT_EQ(retired.view, nullptr);
    EXPECT_EQ(nv_app_registry_pending_reclaim_bytes(), 0u);

    /* An aborted publication leaves its view prepared; a later one publishes it. */
    ASSERT_EQ(nv_app_registry_prepare_borrowed_internal(capability(), &third.view), 0);
    ASSERT_EQ(nv_app_registry_publication_begin_internal(capability(), &third.view), 0);
    nv_app_registry_publication_abort_internal(capability(), &third.view);
    EXPECT_EQ(name_of(200), "Second");
    ASSERT_EQ(nv_app_registry_publication_begin_internal(capability(), &third.view), 0);
    nv_app_registry_publish_borrowed_internal(capability(), &third.view, &retired);
    nv_app_registry_publication_end_internal(capability());
    EXPECT_EQ(retired.view, &second.view);
    EXPECT_EQ(name_of(200), "Third");
    EXPECT_EQ(nv_app_registry_retire_try_reclaim_internal(capability(), &retired), 1);

    /* Publishing none withdraws every published name; reserved names stay. */
    retired = apptest::publish(nullptr);
    EXPECT_EQ(retired.view, &third.view);
    EXPECT_EQ(name_of(200), "unknown");
    EXPECT_EQ(name_of(11), "tls");
    EXPECT_EQ(nv_app_registry_retire_try_reclaim_internal(capability(), &retired), 1);
    EXPECT_EQ(nv_app_registry_publish_total() - published, 4u);
    EXPECT_EQ(nv_app_registry_producer_has_view_private(capability()), 0);
}

TEST_F(AppRegistry, WalksCopyPublishedNamesCategoriesAndVendors) {
    AppTable table({{10, "http"}, {150, "Video Site"}, {200, "Chat"}, {250, "Plain"}});
    Categories categories;
    categories.set(150, {"media", "video-streaming"}, "Example Media Inc.");
    categories.set(200, {std::string(200, 'a'), std::string(100, 'b')});
    std::string vendor;
    while (vendor.size() < 300) vendor += "\xC3\xA9"; /* two-byte characters across the 255-byte cut */
    categories.set(250, {}, vendor);
    ASSERT_EQ(nv_app_registry_prepare_borrowed_internal(capability(), &table.view), 0);
    ASSERT_EQ(nv_app_registry_prepare_category_internal(capability(), &table.view, categories.finish()), 0);
    EXPECT_EQ(nv_app_registry_prepare_category_internal(capability(), &table.view, &categories.view), -16);
    nv_app_registry_retired retired{};
    ASSERT_EQ(nv_app_registry_publication_begin_internal(capability(), &table.view), 0);
    nv_app_registry_publish_borrowed_internal(capability(), &table.view, &retired);
    nv_app_registry_publication_end_internal(capability());

    OnlineReader reader;
    Walk walk;
    ASSERT_EQ(nv_app_registry_iter_copy(record_walk, &walk), 0);
    ASSERT_EQ(walk.seen.size(), 38u); /* 35 reserved, then 150, 200 and 250 (10 only once) */
    EXPECT_EQ(walk.seen[35], std::make_pair(uint16_t{150}, std::string("Video Site")));
    EXPECT_EQ(walk.categories[35], "media/video-streaming");
    EXPECT_EQ(walk.vendors[35], "Example Media Inc.");
    EXPECT_EQ(walk.categories[36], std::string(200, 'a')); /* the second slug would pass 255 bytes */
    EXPECT_EQ(walk.vendors[37], vendor.substr(0, 254));
    EXPECT_EQ(walk.categories[3], ""); /* http: no record */

    /* Cut-short results, seen from inside one walk. */
    static int results[2];
    ASSERT_EQ(nv_app_registry_iter_copy(
                  [](uint16_t id, const char *, void *) {
                      char text[NV_APP_TEXT_BYTES];
                      if (id == 200) results[0] = nv_app_registry_iter_category_copy(id, text);
                      if (id == 250) results[1] = nv_app_registry_iter_vendor_copy(id, text);
                      return 1;
                  },
                  nullptr),
              0);
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);

    Walk stopped;
    stopped.stop_after = 3;
    ASSERT_EQ(nv_app_registry_iter_copy(record_walk, &stopped), 0);
    EXPECT_EQ(stopped.seen.size(), 3u);
}

TEST_F(AppRegistry, PreparingACategoryChecksItsRecordsAndStrings) {
    struct Case {
        const char *what;
        int expected;
        void (*build)(Categories &);
    };
    const Case cases[] = {
        {"65 slugs", -22,
         [](Categories &c) {
             std::vector<std::string> slugs(65, "s");
             c.set(200, slugs);
         }},
        {"slug with a slash", -22, [](Categories &c) { c.set(200, {"media/video"}); }},
        {"empty slug", -22, [](Categories &c) { c.set(200, {""}); }},
        {"slug with a line feed", -22, [](Categories &c) { c.set(200, {"a\nb"}); }},
        {"vendor with a control character", -22, [](Categories &c) { c.set(200, {}, "Acme\x01"); }},
        {"vendor for an absent id", -22, [](Categories &c) { c.set(201, {}, "Acme"); }},
        {"slugs for an absent id", -22, [](Categories &c) { c.set(199, {"media"}); }},
        {"more records than entries", -22, [](Categories &c) { c.set(201, {}); }},
        {"first slug without slugs", -22,
         [](Categories &c) {
             c.set(200, {});
             c.records[200].first_slug = 1;
         }},
        {"reserved record field", -22,
         [](Categories &c) {
             c.set(200, {"media"});
             c.records[200].reserved = 1;
         }},
        {"slug string id 0", -22,
         [](Categories &c) {
             c.set(200, {"media"});
             c.slug_indexes[0] = 0;
         }},
        {"version 1", -45, [](Categories &c) { c.set(200, {"media"}); }},
    };
    AppTable table({{200, "Chat"}});
    for (const Case &c : cases) {
        Categories categories;
        c.build(categories);
        categories.finish();
        if (c.expected == -45) categories.view.version = 1;
        ASSERT_EQ(nv_app_registry_prepare_borrowed_internal(capability(), &table.view), 0);
        EXPECT_EQ(nv_app_registry_prepare_category_internal(capability(), &table.view, &categories.view), c.expected)
            << c.what;
        nv_app_registry_cancel_borrowed_internal(capability(), &table.view);
    }
    Categories sized;
    sized.set(200, {"media"});
    sized.finish();
    sized.view.size = 95;
    ASSERT_EQ(nv_app_registry_prepare_borrowed_internal(capability(), &table.view), 0);
    EXPECT_EQ(nv_app_registry_prepare_category_internal(capability(), &table.view, &sized.view), -45);
    AppTable other({{200, "Other"}});
    sized.view.size = 96;
    EXPECT_EQ(nv_app_registry_prepare_category_internal(capability(), &other.view, &sized.view), -22);
    EXPECT_EQ(nv_app_registry_prepare_category_internal(capability(), &table.view, &sized.view), 0);
    nv_app_registry_cancel_borrowed_internal(capability(), &table.view);
}

TEST(AppNames, TextRules) {
    struct Case {
        std::string bytes;
        bool name, vendor, slug;
    };
    const Case cases[] = {
        {std::string(47, 'a'), true, true, true},
        {std::string(48, 'a'), false, true, true},
        {"", false, true, false},
        {std::string("a\0b", 3), false, false, false},
        {"\xC0\x80", false, false, false},
        {"a\tb", true, false, false},
        {"a\x7F", true, false, false},
        {"media", true, true, true},
        {"video-streaming", true, true, true},
        {"media/video", true, true, false},
        {"a\nb", true, false, false},
        {"\xE2\x82", false, false, false}, /* first two bytes of a three-byte sequence */
        {"\xED\xA0\x80", false, false, false}, /* U+D800 */
        {"\xF4\x90\x80\x80", false, false, false}, /* U+110000 */
        {"\xE2\x82\xAC", true, true, true}, /* U+20AC */
    };
    for (const Case &c : cases) {
        EXPECT_EQ(valid_utf8_name(c.bytes.data(), c.bytes.size()), c.name) << c.bytes;
        EXPECT_EQ(valid_text(c.bytes.data(), c.bytes.size()), c.vendor) << c.bytes;
        EXPECT_EQ(valid_category_slug(c.bytes.data(), c.bytes.size()), c.slug) << c.bytes;
    }
}

TEST(AppNames, StringLookupsStayInsideTheirTables) {
    Categories c;
    c.set(0, {"media"}, "Vendor");
    c.finish();
    const char *bytes = nullptr;
    size_t length = 9;
    EXPECT_TRUE(vendor_string(&c.view, 0, &bytes, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(vendor_string(&c.view, 2, &bytes, &length));
    EXPECT_EQ(std::string(bytes, length), "Vendor");
    EXPECT_FALSE(vendor_string(&c.view, 3, &bytes, &length));
    EXPECT_TRUE(category_slug(&c.view, 0, &bytes, &length));
    EXPECT_EQ(std::string(bytes, length), "media");
    EXPECT_FALSE(category_slug(&c.view, 1, &bytes, &length));
    c.spans[1].offset = 9; /* "Vendor" now runs past the bytes */
    EXPECT_FALSE(vendor_string(&c.view, 2, &bytes, &length));
    c.view.string_spans = nullptr;
    EXPECT_FALSE(category_slug(&c.view, 0, &bytes, &length));
}

TEST(NvsgLoadFailures, OnlyTableReasonsCount) {
    const std::string known = "bundle_open_failed";
    EXPECT_EQ(nv_nvsg_load_failure_reason_is_known_engine_internal(known.data(), known.size()), 1);
    EXPECT_EQ(nv_nvsg_load_failure_reason_is_known_engine_internal((known + "x").data(), known.size() + 1), 0);
    EXPECT_EQ(nv_nvsg_load_failure_reason_is_known_engine_internal(known.data(), known.size() - 1), 0);
    EXPECT_EQ(nv_nvsg_load_failure_reason_is_known_engine_internal(known.data(), 0), 0);
    EXPECT_EQ(nv_nvsg_load_failure_reason_is_known_engine_internal(nullptr, 4), 0);
    EXPECT_STREQ(g_load_failure_reasons[59], "kv_migration_invariant");

    uint64_t before[kNvsgLoadFailureReasons];
    for (size_t i = 0; i < kNvsgLoadFailureReasons; i++) before[i] = g_load_failure_counts[i].load();
    for (int i = 0; i < 3; i++) nv_nvsg_load_failure_record_engine_internal("kv_memory", 9);
    ASSERT_NE(capability(), nullptr);
    nv_nvsg_load_failure_record_internal(capability(), "kv_memory", 9);
    for (size_t i = 0; i < kNvsgLoadFailureReasons; i++)
        EXPECT_EQ(g_load_failure_counts[i].load() - before[i],
                  std::strcmp(g_load_failure_reasons[i], "kv_memory") == 0 ? 4u : 0u)
            << g_load_failure_reasons[i];
    nv_nvsg_load_failure_prometheus_emit_engine_internal(nullptr);
}

using AppRegistryDeathTest = AppRegistry;

TEST_F(AppRegistryDeathTest, BrokenPreconditionsEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *line = "ERR engine: Application registry contract violated";
    EXPECT_DEATH(nv_nvsg_load_failure_record_engine_internal("kv_memor", 8), line);
    EXPECT_DEATH(nv_nvsg_load_failure_record_internal(nullptr, "kv_memory", 9), line);
    const int32_t slot = nv_app_registry_thread_alloc_slot();
    ASSERT_GE(slot, 0);
    EXPECT_DEATH(std::thread([slot] { nv_app_registry_thread_online(slot); }).join(), line); /* not its owner */
    EXPECT_DEATH(nv_app_registry_thread_offline(slot), line); /* not online */
    EXPECT_DEATH(nv_app_registry_shutdown(), line); /* a slot in use */
    nv_app_registry_thread_free_slot(slot);
    EXPECT_DEATH(nv_app_registry_thread_free_slot(slot), line); /* freed twice */
    AppTable table({{200, "a"}});
    EXPECT_DEATH(nv_app_registry_publication_begin_internal(capability(), &table.view), line); /* nothing prepared */
    nv_app_registry_retired retired{};
    EXPECT_DEATH(nv_app_registry_publish_borrowed_internal(capability(), &table.view, &retired), line);
    EXPECT_DEATH(nv_app_registry_publication_end_internal(capability()), line);

    AppTable old_view({{200, "old"}});
    apptest::publish(&old_view.view);
    retired = apptest::publish(&table.view);
    EXPECT_DEATH(nv_app_registry_shutdown(), line); /* a retired view awaits reclamation */
    nv_app_registry_retired forged{retired.view, retired.token + 1};
    EXPECT_DEATH(nv_app_registry_retire_try_reclaim_internal(capability(), &forged), line);
    EXPECT_DEATH(nv_app_registry_producer_release_internal(capability()), line);
    EXPECT_EQ(nv_app_registry_retire_try_reclaim_internal(capability(), &retired), 1);
}

/* Runs in a child: the registry may already hold this process's producer. */
[[noreturn]] void lifecycle_child() {
    const void *cap = capability();
    apptest::withdraw_all();
    nv_app_registry_producer_release_internal(cap);
    if (nv_app_registry_producer_capability_is_live_private(cap) != 0) std::_Exit(10);
    nv_app_registry_shutdown();
    nv_app_registry_shutdown(); /* nothing when not initialised */
    if (nv_app_registry_thread_alloc_slot() != -1) std::_Exit(11);
    if (nv_app_registry_init(0) != -22 || nv_app_registry_init(65) != -22) std::_Exit(12);
    if (nv_app_registry_init(2) != 0 || nv_app_registry_init(64) != 1) std::_Exit(13);
    if (app_registry_issue_producer_capability() != nullptr) std::_Exit(14); /* once per process */
    if (nv_app_registry_producer_acquire_internal() != nullptr) std::_Exit(15);
    const int32_t a = nv_app_registry_thread_alloc_slot();
    const int32_t b = nv_app_registry_thread_alloc_slot();
    if (a != 0 || b != 1 || nv_app_registry_thread_alloc_slot() != -1) std::_Exit(16);
    std::_Exit(0);
}

TEST(AppRegistryLifecycle, InitShutdownAndTheCapability) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(lifecycle_child(), testing::ExitedWithCode(0), "");
}

/* The signatures producer publishes, republishes and reclaims while 64 readers copy. Every view
 * names its ids after its generation, and a reclaimed view is scribbled over before it is
 * freed, so a reader that could still see it would copy a name of no generation. */
TEST_F(AppRegistry, ReadersNeverSeeAReclaimedView) {
    constexpr int kReaders = 64, kGenerations = 200;
    constexpr uint16_t kIds[] = {200, 201, 202};
    auto make = [&](int generation) {
        std::vector<std::pair<uint32_t, std::string>> apps;
        for (uint16_t id : kIds) apps.emplace_back(id, "g" + std::to_string(generation) + "-" + std::to_string(id));
        return std::make_unique<AppTable>(apps);
    };
    std::atomic<bool> done{false};
    std::atomic<int> started{0};
    std::atomic<long> copies{0}, bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; r++) {
        readers.emplace_back([&] {
            const int32_t slot = nv_app_registry_thread_alloc_slot();
            if (slot < 0) {
                bad++;
                started++;
                return;
            }
            started++;
            while (!done.load()) {
                nv_app_registry_thread_online(slot);
                struct Seen {
                    std::string generation;
                    bool consistent = true;
                } seen;
                nv_app_registry_iter_copy(
                    [](uint16_t id, const char *name, void *context) {
                        auto *s = static_cast<Seen *>(context);
                        if (id < 200) return 1;
                        const std::string text = name;
                        const size_t dash = text.find('-');
                        if (text[0] != 'g' || dash == std::string::npos || text.substr(dash + 1) != std::to_string(id))
                            s->consistent = false;
                        const std::string generation = text.substr(0, dash);
                        if (!s->generation.empty() && generation != s->generation) s->consistent = false;
                        s->generation = generation;
                        return 1;
                    },
                    &seen);
                const std::string one = name_of(201);
                if (!seen.consistent || (one != "unknown" && one.find("-201") == std::string::npos)) bad++;
                copies++;
                nv_app_registry_thread_offline(slot);
            }
            nv_app_registry_thread_free_slot(slot);
        });
    }
    while (started.load() < kReaders) std::this_thread::yield();
    std::unique_ptr<AppTable> active;
    for (int generation = 0; generation < kGenerations; generation++) {
        auto next = make(generation);
        nv_app_registry_retired retired = apptest::publish(&next->view);
        ASSERT_EQ(retired.view, active ? &active->view : nullptr);
        if (active) {
            ASSERT_EQ(nv_app_registry_retire_try_reclaim_internal(capability(), &retired), 1);
            std::fill(active->bytes.begin(), active->bytes.end(), '#');
        }
        active = std::move(next);
    }
    done.store(true);
    for (std::thread &t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(copies.load(), 0);
    apptest::withdraw_all();
}

} /* namespace */
