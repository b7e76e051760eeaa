#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nv/nv_ring.h"

namespace {

class Ring : public testing::Test {
protected:
    void TearDown() override { nv_ring_cleanup(&ring_); }
    void make(uint32_t slots, uint32_t slot_size) { ASSERT_EQ(nv_ring_init(&ring_, slots, slot_size), 0); }
    int put(const std::string &s) { return nv_ring_enqueue(&ring_, s.data(), static_cast<uint32_t>(s.size())); }
    std::string take() {
        uint32_t len = 0;
        auto *p = static_cast<const char *>(nv_ring_get_read_slot(&ring_, &len));
        if (p == nullptr) return "<empty>";
        std::string s(p, len);
        nv_ring_consume(&ring_);
        return s;
    }
    nv_ring_stats stats() {
        nv_ring_stats st{};
        nv_ring_get_stats(&ring_, &st);
        return st;
    }
    nv_ring ring_{};
};

TEST(RingInit, BadGeometryIsRejectedWithItsMessage) {
    struct Case {
        uint32_t slots, slot_size;
        const char *message; /* null: accepted */
    };
    const Case cases[] = {
        {6, 64, "nv_ring_init: size must be power of 2 (got 6)\n"},
        {0, 64, "nv_ring_init: size must be power of 2 (got 0)\n"},
        {4, 8, "nv_ring_init: slot_size too small (got 8, min 9)\n"},
        {4, 0, "nv_ring_init: slot_size too small (got 0, min 9)\n"},
        {4, 20, "nv_ring_init: slot_size must be 8-byte aligned (got 20)\n"},
        {1, 16, nullptr},
        {4, 16, nullptr},
        {2048, 24, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.slots << " x " << c.slot_size);
        nv_ring ring{};
        testing::internal::CaptureStderr();
        int rc = nv_ring_init(&ring, c.slots, c.slot_size);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.message != nullptr) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(err, c.message);
            EXPECT_EQ(ring.ready, 0);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(err, "");
            EXPECT_EQ(ring.ready, 1);
            EXPECT_EQ(ring.mask, c.slots - 1);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(ring.slot_memory) % 64, 0u);
            nv_ring_cleanup(&ring);
        }
    }
    EXPECT_EQ(nv_ring_init(nullptr, 4, 16), -1);
}

TEST_F(Ring, OneSlotRingNeverHoldsARecord) {
    make(1, 16);
    EXPECT_EQ(nv_ring_get_write_slot(&ring_), nullptr);
    EXPECT_EQ(put("x"), 0);
    EXPECT_EQ(stats().dropped, 2u);
    EXPECT_EQ(take(), "<empty>");
}

TEST_F(Ring, FullRingRefusesAndCountsUntilOneIsConsumed) {
    make(4, 32);
    EXPECT_EQ(put("a"), 1);
    EXPECT_EQ(put("bb"), 1);
    EXPECT_EQ(put("ccc"), 1);
    EXPECT_EQ(put("dddd"), 0);
    EXPECT_EQ(stats().dropped, 1u);
    EXPECT_EQ(take(), "a");
    EXPECT_EQ(put("eeeee"), 1);
    EXPECT_EQ(take(), "bb");
    EXPECT_EQ(take(), "ccc");
    EXPECT_EQ(take(), "eeeee"); /* wrapped around the end of the slot memory */
    EXPECT_EQ(take(), "<empty>");
}

TEST_F(Ring, PayloadLimitIsSlotSizeLessHeader) {
    make(4, 32);
    EXPECT_EQ(put(std::string(25, 'L')), 0);
    EXPECT_EQ(stats().dropped, 1u);
    EXPECT_EQ(put(std::string(24, 'k')), 1);
    EXPECT_EQ(put(""), 1);
    EXPECT_EQ(take(), std::string(24, 'k'));
    EXPECT_EQ(take(), "");
    nv_ring_stats st = stats();
    EXPECT_EQ(st.produced, 2u);
    EXPECT_EQ(st.produced_bytes, 24u);
}

TEST_F(Ring, RecordsBuiltInPlace) {
    make(8, 64);
    auto *slot = static_cast<uint8_t *>(nv_ring_get_write_slot(&ring_));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(slot) % 8, 0u);
    std::memset(slot, 0x7E, 56);
    nv_ring_produce(&ring_, 56);
    uint32_t len = 0;
    auto *read = static_cast<uint8_t *>(nv_ring_get_read_slot(&ring_, &len));
    EXPECT_EQ(read, slot);
    EXPECT_EQ(len, 56u);
    EXPECT_EQ(nv_ring_get_read_slot(&ring_, nullptr), slot); /* length output is optional */
    EXPECT_EQ(read[55], 0x7E);
    nv_ring_consume(&ring_);
    EXPECT_EQ(take(), "<empty>");
}

struct Collected {
    std::vector<std::string> records;
};

void collect(const void *payload, uint32_t length, void *context) {
    static_cast<Collected *>(context)->records.emplace_back(static_cast<const char *>(payload), length);
}

TEST_F(Ring, ConsumeBatchTakesUpToMaximumInOrder) {
    make(8, 16);
    Collected got;
    EXPECT_EQ(nv_ring_consume_batch(&ring_, 4, collect, &got), 0u);
    for (const char *s : {"r1", "r2", "r3", "r4", "r5"}) ASSERT_EQ(put(s), 1);
    EXPECT_EQ(nv_ring_consume_batch(&ring_, 0, collect, &got), 0u);
    EXPECT_EQ(nv_ring_consume_batch(&ring_, 2, nullptr, &got), 0u);
    EXPECT_EQ(nv_ring_consume_batch(&ring_, 2, collect, &got), 2u);
    EXPECT_EQ(got.records, (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(nv_ring_consume_batch(&ring_, 10, collect, &got), 3u);
    EXPECT_EQ(got.records.back(), "r5");
    EXPECT_EQ(stats().consumed, 5u);
}

TEST_F(Ring, StatsShowWhatIsQueuedAndReset) {
    make(8, 32);
    put("abc");
    put("defgh");
    put("ij");
    take();
    nv_ring_stats st = stats();
    EXPECT_EQ(st.produced, 3u);
    EXPECT_EQ(st.consumed, 1u);
    EXPECT_EQ(st.produced_bytes, 10u);
    EXPECT_EQ(st.consumed_bytes, 3u);
    EXPECT_EQ(st.produced - st.consumed, 2u);
    EXPECT_EQ(st.produced_bytes - st.consumed_bytes, 7u);
    nv_ring_reset_stats(&ring_);
    st = stats();
    EXPECT_EQ(st.produced + st.consumed + st.dropped + st.produced_bytes + st.consumed_bytes, 0u);
    EXPECT_EQ(take(), "defgh"); /* resetting counters leaves the records alone */
}

TEST_F(Ring, AfterCleanupNothingIsServedOrCounted) {
    make(4, 16);
    put("q");
    nv_ring_cleanup(&ring_);
    EXPECT_EQ(ring_.ready, 0);
    EXPECT_EQ(nv_ring_get_write_slot(&ring_), nullptr);
    EXPECT_EQ(nv_ring_get_read_slot(&ring_, nullptr), nullptr);
    EXPECT_EQ(put("x"), 0);
    Collected got;
    EXPECT_EQ(nv_ring_consume_batch(&ring_, 4, collect, &got), 0u);
    EXPECT_EQ(stats().dropped, 0u);
    EXPECT_EQ(put(std::string(9, 'o')), 0); /* over-long is still counted */
    EXPECT_EQ(stats().dropped, 1u);
}

TEST(RingNull, EveryOperationAcceptsNull) {
    EXPECT_EQ(nv_ring_get_write_slot(nullptr), nullptr);
    nv_ring_produce(nullptr, 1);
    EXPECT_EQ(nv_ring_enqueue(nullptr, "x", 1), 0);
    EXPECT_EQ(nv_ring_get_read_slot(nullptr, nullptr), nullptr);
    nv_ring_consume(nullptr);
    EXPECT_EQ(nv_ring_consume_batch(nullptr, 1, collect, nullptr), 0u);
    nv_ring_stats st{1, 1, 1, 1, 1};
    nv_ring_get_stats(nullptr, &st);
    EXPECT_EQ(st.produced, 1u);
    nv_ring_reset_stats(nullptr);
    nv_ring_cleanup(nullptr);
}

/* Record n: its sequence number, then 0..47 bytes derived from it. */
uint32_t fill_record(uint8_t *out, uint64_t seq) {
    uint32_t extra = static_cast<uint32_t>(seq % 48);
    std::memcpy(out, &seq, sizeof seq);
    for (uint32_t i = 0; i < extra; ++i) out[8 + i] = static_cast<uint8_t>(seq * 31 + i);
    return 8 + extra;
}

TEST(RingThreads, OneProducerOneConsumerKeepOrderAndContent) {
    constexpr uint64_t kRecords = 200000;
    nv_ring ring{};
    ASSERT_EQ(nv_ring_init(&ring, 64, 64), 0);
    uint64_t refusals = 0;
    std::thread producer([&] {
        uint8_t record[56];
        for (uint64_t seq = 0; seq < kRecords; ++seq) {
            uint32_t len = fill_record(record, seq);
            if (seq % 2 == 0) {
                while (nv_ring_enqueue(&ring, record, len) == 0) ++refusals;
            } else {
                void *slot;
                while ((slot = nv_ring_get_write_slot(&ring)) == nullptr) ++refusals;
                std::memcpy(slot, record, len);
                nv_ring_produce(&ring, len);
            }
        }
    });
    uint64_t bad = 0, expected = 0;
    std::thread consumer([&] {
        uint8_t want[56];
        while (expected < kRecords) {
            uint32_t len = 0;
            auto *p = static_cast<const uint8_t *>(nv_ring_get_read_slot(&ring, &len));
            if (p == nullptr) continue;
            uint32_t want_len = fill_record(want, expected);
            if (len != want_len || std::memcmp(p, want, len) != 0) ++bad;
            nv_ring_consume(&ring);
            ++expected;
        }
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(bad, 0u);
    nv_ring_stats st{};
    nv_ring_get_stats(&ring, &st);
    EXPECT_EQ(st.produced, kRecords);
    EXPECT_EQ(st.consumed, kRecords);
    EXPECT_EQ(st.dropped, refusals);
    EXPECT_EQ(st.produced_bytes, st.consumed_bytes);
    nv_ring_cleanup(&ring);
}

} /* namespace */
