/*
 * Plug-in state pools: slot geometry, refusals, exhaustion, attribution to the plug-in that
 * created them, their rows on the metrics page, and four threads sharing one pool.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nv/nv_plugin.h"
#include "nv/nv_plugin_loader.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_prom.h"
#include "nv/nv_state_pool.h"
#include "nv/nv_stats.h"
#include "prom_page_check.h"

namespace {

int packet_hook(void *, nv_parsed_packet **, nv_packet_io *, nv_flow **, uint32_t) { return 0; }

/* Runs body as if a hook of a packet plug-in named id were calling. */
template <typename Body>
void on_behalf_of(const char *id, Body body) {
    nv_plugin descriptor{};
    descriptor.packet.handle = packet_hook;
    nv_plugin_entry entry{};
    entry.descriptor = &descriptor;
    std::strncpy(entry.id, id, sizeof entry.id - 1);
    nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(&entry);
    body();
    nv_runtime_restore_current_plugin(previous);
}

std::vector<nv_rt_state_pool_usage> usage(uint32_t capacity = 127) {
    std::vector<nv_rt_state_pool_usage> rows(capacity);
    rows.resize(nv_rt_state_pool_usage_by_plugin(rows.data(), capacity));
    return rows;
}

TEST(StatePool, SlotsAreWholeCacheLinesAndTheLastMapWordHoldsOnlyRealSlots) {
    const struct {
        uint32_t capacity;
        uint64_t size;
        uint64_t stride;
    } cases[] = {{65, 1, 64}, {65, 64, 64}, {3, 65, 128}, {64, 200, 256}, {1, 4096, 4096}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + " x " + std::to_string(c.size));
        nv_rt_state_pool *pool = nv_rt_state_pool_create(c.capacity, c.size);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(nv_rt_state_pool_capacity(pool), c.capacity);
        std::vector<uint8_t *> objects;
        for (uint32_t i = 0; i < c.capacity; i++) {
            auto *object = static_cast<uint8_t *>(nv_rt_state_pool_acquire(pool, 0));
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(object) % 64, 0u);
            if (!objects.empty()) {
                EXPECT_EQ(static_cast<uint64_t>(object - objects.front()), i * c.stride);
            }
            std::memset(object, 0xEE, c.size);
            objects.push_back(object);
        }
        /* Slot 64 of a 65-slot pool is the last one; nothing lies beyond it. */
        EXPECT_EQ(nv_rt_state_pool_acquire(pool, 64), nullptr);
        EXPECT_EQ(nv_rt_state_pool_in_use(pool), static_cast<int32_t>(c.capacity));
        for (uint8_t *object : objects) EXPECT_TRUE(nv_rt_state_pool_release(pool, object));
        auto *again = static_cast<uint8_t *>(nv_rt_state_pool_acquire(pool, 0));
        ASSERT_NE(again, nullptr);
        for (uint64_t i = 0; i < c.size; i++) ASSERT_EQ(again[i], 0) << "byte " << i << " of a reused slot";
        EXPECT_TRUE(nv_rt_state_pool_release(pool, again));
        EXPECT_TRUE(nv_rt_state_pool_destroy(pool));
    }
}

TEST(StatePool, CreationRefusesImpossibleShapes) {
    const struct {
        uint32_t capacity;
        uint64_t size;
    } refused[] = {
        {0, 64},
        {16, 0},
        {1, UINT64_MAX - 62}, /* above 2^64 - 64 */
        {4, uint64_t{1} << 62}, /* capacity x stride overflows */
    };
    for (const auto &c : refused) EXPECT_EQ(nv_rt_state_pool_create(c.capacity, c.size), nullptr) << c.capacity << " x " << c.size;
}

TEST(StatePool, TheHintChoosesTheFirstWordAndTheSearchWraps) {
    nv_rt_state_pool *pool = nv_rt_state_pool_create(130, 8);
    ASSERT_NE(pool, nullptr);
    auto *slot0 = static_cast<uint8_t *>(nv_rt_state_pool_acquire(pool, 0));
    auto *slot128 = static_cast<uint8_t *>(nv_rt_state_pool_acquire(pool, 130 + 128)); /* modulo the capacity */
    EXPECT_EQ(slot128 - slot0, 128 * 64);
    auto *slot129 = static_cast<uint8_t *>(nv_rt_state_pool_acquire(pool, 129));
    EXPECT_EQ(slot129 - slot0, 129 * 64);
    auto *slot1 = static_cast<uint8_t *>(nv_rt_state_pool_acquire(pool, 128));
    EXPECT_EQ(slot1 - slot0, 64) << "the last word is full, so the search wraps to word 0";
    for (void *object : {slot0, slot1, slot128, slot129}) EXPECT_TRUE(nv_rt_state_pool_release(pool, object));
    EXPECT_TRUE(nv_rt_state_pool_destroy(pool));
}

TEST(StatePool, ReleaseAcceptsOnlyItsOwnSlotsInUseAndDestroyWaitsForThem) {
    nv_rt_state_pool *pool = nv_rt_state_pool_create(4, 100);
    nv_rt_state_pool *other = nv_rt_state_pool_create(4, 100);
    ASSERT_NE(pool, nullptr);
    ASSERT_NE(other, nullptr);
    auto *a = static_cast<uint8_t *>(nv_rt_state_pool_acquire(pool, 0));
    auto *b = static_cast<uint8_t *>(nv_rt_state_pool_acquire(pool, 0));
    void *foreign = nv_rt_state_pool_acquire(other, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(nv_rt_state_pool_in_use(pool), 2);

    EXPECT_FALSE(nv_rt_state_pool_release(pool, a + 8)) << "inside a slot";
    EXPECT_FALSE(nv_rt_state_pool_release(pool, a - 128)) << "before the block";
    EXPECT_FALSE(nv_rt_state_pool_release(pool, a + 4 * 128)) << "past the block";
    EXPECT_FALSE(nv_rt_state_pool_release(pool, a + 2 * 128)) << "a free slot";
    EXPECT_FALSE(nv_rt_state_pool_release(pool, foreign));
    EXPECT_FALSE(nv_rt_state_pool_release(pool, nullptr));
    EXPECT_FALSE(nv_rt_state_pool_release(nullptr, a));
    EXPECT_EQ(nv_rt_state_pool_in_use(pool), 2);

    EXPECT_TRUE(nv_rt_state_pool_release(pool, a));
    EXPECT_FALSE(nv_rt_state_pool_release(pool, a)) << "a second release";
    EXPECT_EQ(nv_rt_state_pool_in_use(pool), 1);

    EXPECT_FALSE(nv_rt_state_pool_destroy(pool)) << "b is still in use";
    void *c = nv_rt_state_pool_acquire(pool, 0);
    EXPECT_EQ(c, a) << "the refused destroy left the pool usable";
    EXPECT_TRUE(nv_rt_state_pool_release(pool, c));
    EXPECT_TRUE(nv_rt_state_pool_release(pool, b));
    EXPECT_TRUE(nv_rt_state_pool_destroy(pool));
    EXPECT_TRUE(nv_rt_state_pool_release(other, foreign));
    EXPECT_TRUE(nv_rt_state_pool_destroy(other));
    EXPECT_TRUE(nv_rt_state_pool_destroy(nullptr));
    EXPECT_EQ(nv_rt_state_pool_capacity(nullptr), 0u);
    EXPECT_EQ(nv_rt_state_pool_in_use(nullptr), 0);
    EXPECT_EQ(nv_rt_state_pool_exhausted(nullptr), 0u);
    EXPECT_EQ(nv_rt_state_pool_acquire(nullptr, 0), nullptr);
}

TEST(StatePool, EachRefusalOfAFullPoolCountsAsExhausted) {
    nv_rt_state_pool *pool = nv_rt_state_pool_create(2, 16);
    void *a = nv_rt_state_pool_acquire(pool, 0);
    void *b = nv_rt_state_pool_acquire(pool, 1);
    for (int i = 0; i < 3; i++) EXPECT_EQ(nv_rt_state_pool_acquire(pool, static_cast<uint32_t>(i)), nullptr);
    EXPECT_EQ(nv_rt_state_pool_exhausted(pool), 3u);
    nv_rt_state_pool_release(pool, a);
    nv_rt_state_pool_release(pool, b);
    EXPECT_TRUE(nv_rt_state_pool_destroy(pool));
}

TEST(StatePool, PoolsCountForThePluginThatCreatedThem) {
    nv_rt_state_pool *geo_a = nullptr, *geo_b = nullptr, *quoted = nullptr;
    on_behalf_of("geo", [&] {
        geo_a = nv_rt_state_pool_create(100, 40);
        geo_b = nv_rt_state_pool_create(30, 65);
    });
    on_behalf_of("odd\"id", [&] { quoted = nv_rt_state_pool_create(2, 8); });
    nv_rt_state_pool *unowned = nv_rt_state_pool_create(1000, 8);
    ASSERT_TRUE(geo_a && geo_b && quoted && unowned);
    void *x = nv_rt_state_pool_acquire(geo_b, 0);
    void *q1 = nv_rt_state_pool_acquire(quoted, 0);
    void *q2 = nv_rt_state_pool_acquire(quoted, 0);
    EXPECT_EQ(nv_rt_state_pool_acquire(quoted, 0), nullptr);

    std::vector<nv_rt_state_pool_usage> rows = usage();
    ASSERT_EQ(rows.size(), 2u) << "the pool made outside any plug-in counts for none";
    EXPECT_STREQ(rows[0].plugin_id, "odd\"id") << "newest first";
    EXPECT_STREQ(rows[1].plugin_id, "geo");
    EXPECT_STREQ(rows[1].main_stage, "packet");
    EXPECT_EQ(rows[1].slots, 130u);
    EXPECT_EQ(rows[1].slots_in_use, 1u);
    EXPECT_EQ(rows[1].bytes, 100u * 64 + 30u * 128);
    EXPECT_EQ(rows[1].bytes_in_use, 128u);
    EXPECT_EQ(rows[1].exhausted, 0u);
    EXPECT_EQ(rows[0].exhausted, 1u);
    ASSERT_EQ(usage(1).size(), 1u) << "a plug-in beyond the rows is left out";
    EXPECT_EQ(nv_rt_state_pool_usage_by_plugin(nullptr, 4), 0u);

    nv_stats_set_runtime_context(nullptr, 0, nullptr, nullptr);
    nv_stats_init();
    std::vector<char> page((1 << 20) + 2);
    size_t length = 0;
    ASSERT_EQ(nv_prometheus_render(page.data(), page.size(), nullptr, &length), 0);
    const std::map<std::string, double> samples = nv_test::check_prometheus_page(std::string(page.data(), length));
    const auto sample = [&](const std::string &key) {
        auto it = samples.find(key);
        return it != samples.end() ? it->second : -1.0;
    };
    EXPECT_EQ(sample("nvengine_plugin_state_slots{plugin=\"geo\"}"), 130);
    EXPECT_EQ(sample("nvengine_plugin_state_slots_in_use{plugin=\"geo\"}"), 1);
    EXPECT_EQ(sample("nvengine_plugin_state_bytes{plugin=\"geo\"}"), 100 * 64 + 30 * 128);
    EXPECT_EQ(sample("nvengine_plugin_state_bytes_in_use{plugin=\"geo\"}"), 128);
    EXPECT_EQ(sample("nvengine_plugin_state_exhausted_total{plugin=\"odd\\\"id\"}"), 1);

    EXPECT_TRUE(nv_rt_state_pool_release(geo_b, x));
    EXPECT_TRUE(nv_rt_state_pool_destroy(geo_a));
    EXPECT_TRUE(nv_rt_state_pool_destroy(geo_b));
    EXPECT_TRUE(nv_rt_state_pool_destroy(unowned));
    rows = usage();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_STREQ(rows[0].plugin_id, "odd\"id");
    EXPECT_FALSE(nv_rt_state_pool_destroy(quoted));
    EXPECT_TRUE(nv_rt_state_pool_release(quoted, q1));
    EXPECT_TRUE(nv_rt_state_pool_release(quoted, q2));
    EXPECT_TRUE(nv_rt_state_pool_destroy(quoted));
    EXPECT_TRUE(usage().empty());
}

/* Four threads take and return slots of one pool; an object handed to two holders at once
 * would show another thread's mark. */
TEST(StatePool, FourThreadsNeverShareASlot) {
    constexpr uint32_t kCapacity = 96;
    nv_rt_state_pool *pool = nv_rt_state_pool_create(kCapacity, 24);
    ASSERT_NE(pool, nullptr);
    std::vector<std::thread> threads;
    std::vector<int> faults(4, 0);
    for (uint32_t t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            std::vector<uint64_t *> held;
            for (uint32_t i = 0; i < 40000; i++) {
                if (held.size() < 30 && (i % 3 != 2 || held.empty())) {
                    auto *object = static_cast<uint64_t *>(nv_rt_state_pool_acquire(pool, t * 32 + i));
                    if (object == nullptr) continue;
                    if (object[0] != 0) faults[t]++;
                    object[0] = t + 1;
                    held.push_back(object);
                } else {
                    uint64_t *object = held[i % held.size()];
                    held[i % held.size()] = held.back();
                    held.pop_back();
                    if (object[0] != t + 1) faults[t]++;
                    if (!nv_rt_state_pool_release(pool, object)) faults[t]++;
                }
            }
            for (uint64_t *object : held)
                if (object[0] != t + 1 || !nv_rt_state_pool_release(pool, object)) faults[t]++;
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(faults, std::vector<int>(4, 0));
    EXPECT_EQ(nv_rt_state_pool_in_use(pool), 0);
    EXPECT_TRUE(nv_rt_state_pool_destroy(pool));
}

} /* namespace */
