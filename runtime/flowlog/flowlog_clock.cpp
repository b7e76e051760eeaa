/* The wall-clock offset that turns monotonic record times into wall-clock times. */
#include <time.h>

#include <cinttypes>

#include "base/log_line.h"
#include "flowlog/flowlog_internal.h"

namespace {

constexpr int64_t kNarrowWindowNs = 200000;
constexpr int kMaxSamples = 4;
constexpr int64_t kStepToleranceMs = 50;
constexpr int64_t kLatchableLimit = int64_t{1} << 62;

bool read_ns(clockid_t clock, int64_t *out) {
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return false;
    *out = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return true;
}

/* Nearest millisecond, halves away from zero. */
int64_t round_ns_to_ms(int64_t ns) { return ns >= 0 ? (ns + 500000) / 1000000 : -((-ns + 500000) / 1000000); }

} /* namespace */

bool flowlog_sample_realtime_offset_ms(int64_t *offset_ms) {
    int64_t best_window = INT64_MAX, best_offset_ns = 0;
    for (int i = 0; i < kMaxSamples; ++i) {
        int64_t m1, wall, m2;
        if (!read_ns(CLOCK_MONOTONIC, &m1) || !read_ns(CLOCK_REALTIME, &wall) || !read_ns(CLOCK_MONOTONIC, &m2))
            return false;
        const int64_t window = m2 - m1;
        if (window < best_window) {
            best_window = window;
            best_offset_ns = wall - (m1 + window / 2);
        }
        if (window <= kNarrowWindowNs) break;
    }
    *offset_ms = round_ns_to_ms(best_offset_ns);
    return true;
}

bool flowlog_clock_bridge_publish(nv_flowlog *logger, int64_t offset_ms) {
    if (offset_ms < -kLatchableLimit || offset_ms > kLatchableLimit - 1) return false;
    logger->clock_refreshes.fetch_add(1, std::memory_order_relaxed);
    if (logger->offset_valid.load(std::memory_order_acquire) == 0) {
        logger->offset_ms.store(offset_ms, std::memory_order_release);
        logger->offset_valid.store(1, std::memory_order_release);
        return true;
    }
    const int64_t current = logger->offset_ms.load(std::memory_order_acquire);
    const int64_t step = offset_ms - current;
    if (step >= -kStepToleranceMs && step <= kStepToleranceMs) return true;
    logger->clock_steps.fetch_add(1, std::memory_order_relaxed);
    logger->offset_ms.store(offset_ms, std::memory_order_release);
    NV_LOG_INFO("engine", "FlowLog: wall clock stepped by %lld ms; re-anchoring newly logged flows",
                static_cast<long long>(step));
    return true;
}

uint64_t flowlog_now_ns(const nv_flowlog *logger) {
    if (logger->clock != nullptr) return logger->clock(logger->clock_context);
    int64_t ns = 0;
    return read_ns(CLOCK_REALTIME, &ns) && ns > 0 ? static_cast<uint64_t>(ns) : 0;
}

int nv_flowlog_realtime_offset_ms(const nv_flowlog *logger, int64_t *out) {
    if (logger == nullptr || logger->clock_domain != NV_FLOWLOG_CLOCK_MONOTONIC ||
        logger->offset_valid.load(std::memory_order_acquire) == 0)
        return 0;
    if (out != nullptr) *out = logger->offset_ms.load(std::memory_order_acquire);
    return 1;
}

int nv_flowlog_live_clock_offset(int64_t *offset_ms) {
    int64_t offset = 0;
    if (offset_ms == nullptr || !flowlog_sample_realtime_offset_ms(&offset)) return 0;
    *offset_ms = offset;
    return 1;
}

int nv_flowlog_test_publish_offset(nv_flowlog *logger, int64_t offset_ms) {
    if (logger == nullptr || logger->clock_domain != NV_FLOWLOG_CLOCK_MONOTONIC) return 0;
    return flowlog_clock_bridge_publish(logger, offset_ms) ? 1 : 0;
}

int64_t nv_flowlog_test_select_offset(nv_flowlog *logger, struct nv_flow *flow) {
    if (flow == nullptr) return 0;
    return flowlog_select_offset(logger, flow);
}
