#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "history_test_support.h"

namespace {

constexpr uint64_t T0 = 1709251200000ull + 9 * 3600000ull;

/* The API's thread sets the cancel byte while the history thread reads: every answer is either
 * complete or the cancellation error, never something in between. */
TEST(HistoryCancel, AnotherThreadCancelsRunningQueries) {
    htest::store s;
    for (int f = 0; f < 8; ++f) {
        std::vector<htest::flow_row> rows;
        for (int i = 0; i < 200; ++i) {
            htest::flow_row r;
            r.log_ts = T0 + uint64_t(f) * 1000 + uint64_t(i) + 1;
            r.flow_id = uint32_t(f * 1000 + i);
            r.bytes_in = 1;
            rows.push_back(r);
        }
        s.write(rows, "f" + std::to_string(f));
    }
    nv_history_cache *cache = nv_history_cache_create();
    int complete = 0, cancelled = 0;
    for (int i = 0; i < 40; ++i) {
        uint8_t cancel = 0;
        std::thread api([&cancel, i] {
            std::this_thread::sleep_for(std::chrono::microseconds(i * 150));
            __atomic_store_n(&cancel, uint8_t(1), __ATOMIC_RELAXED);
        });
        auto q = htest::query(T0, T0 + 3600000, 50);
        q.bucket = 0;
        htest::answer u(nv_history_usage(&s.settings, &q, UINT64_MAX, &cancel, cache));
        htest::answer f(nv_history_flows(&s.settings, &q, &cancel));
        api.join();
        for (const htest::answer *a : {&u, &f}) {
            if (a->error_code.empty()) {
                ++complete;
            } else {
                EXPECT_EQ(a->error_code, "deadline_exceeded");
                ++cancelled;
            }
        }
        if (u.error_code.empty()) {
            EXPECT_EQ(htest::counter(u.get("total"), "bytes_in"), 1600);
        }
        if (f.error_code.empty()) {
            EXPECT_EQ(cJSON_GetArraySize(f.get("flows")), 50);
        }
    }
    EXPECT_GT(complete + cancelled, 0);
    nv_history_cache_free(cache);
}

} /* namespace */
