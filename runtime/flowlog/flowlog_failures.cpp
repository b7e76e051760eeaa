/* Reporting back-end failures: at most one line per back end every 30 s, with the number of
 * failures suppressed meanwhile, and automatic reopening with growing back-off when the back
 * end advises it. Records the producers could not queue are reported the same way: one line
 * at most every 30 s with the counts by kind and cause, and a last one when the logger stops. */
#include <cstring>

#include "base/log_line.h"
#include "flowlog/flowlog_internal.h"

namespace {

constexpr uint64_t kReportIntervalNs = 30ull * 1000000000ull;
constexpr uint64_t kFirstBackoffNs = 1000000000ull;
constexpr uint64_t kBackoffCapNs = 30ull * 1000000000ull;

} /* namespace */

void flowlog_report_backend_failure(nv_flowlog *logger, nv_flowlog_backend *backend, const nv_flowlog_record *record,
                                    bool allow_reopen) {
    const uint64_t now = flowlog_now_ns(logger);
    const bool report_due = backend->last_report_ns == 0 || now < backend->last_report_ns ||
                            now - backend->last_report_ns >= kReportIntervalNs;

    int32_t code = 0;
    bool advised = false;
    char message[NV_BACKEND_ERROR_MESSAGE_BYTES] = "cause unavailable";
    const bool has_error = nv_backend_last_error(backend, &code, report_due ? message : nullptr,
                                                 report_due ? sizeof message : 0, &advised) == 0;
    if (!has_error) {
        code = 0;
        advised = false;
        std::strcpy(message, "cause unavailable");
    } else if (report_due && message[0] == '\0') {
        std::strcpy(message, "cause unavailable");
    }

    if (!report_due) {
        backend->suppressed_failures++;
    } else {
        const char *storage = advised ? ", storage class, reopen advised" : "";
        const unsigned long long suppressed = backend->suppressed_failures;
        if (record != nullptr)
            NV_LOG_WARNING("engine",
                           "FlowLog: backend '%s' failed writing %s record for flow_id=%08x: %s (code %d%s; %llu "
                           "failures suppressed since last report)",
                           backend->name, nv_backend_log_type_str(record->type), record->flow_id, message, code,
                           storage, suppressed);
        else
            NV_LOG_WARNING("engine",
                           "FlowLog: backend '%s' flush failed: %s (code %d%s; %llu failures suppressed since last "
                           "report)",
                           backend->name, message, code, storage, suppressed);
        backend->last_report_ns = now;
        backend->suppressed_failures = 0;
    }

    if (!allow_reopen || !advised || now < backend->next_reopen_ns) return;
    const uint64_t previous = backend->reopen_backoff_ns;
    const uint64_t backoff =
        previous == 0 ? kFirstBackoffNs : (previous < kBackoffCapNs ? previous : kBackoffCapNs) * 2;
    backend->reopen_backoff_ns = backoff;
    backend->next_reopen_ns = now + backoff;
    backend->reopen_requested = 1;
    NV_LOG_INFO("engine", "FlowLog: scheduling automatic reopen of backend '%s' (next retry in %llu ms)", backend->name,
                static_cast<unsigned long long>(backoff / 1000000ull));
}

void flowlog_report_drops(nv_flowlog *logger, bool final) {
    uint64_t now_counts[3][NV_FLOWLOG_DROP_CAUSES];
    uint64_t kind[3] = {0, 0, 0};
    uint64_t cause[NV_FLOWLOG_DROP_CAUSES] = {};
    uint64_t fresh = 0;
    for (int k = 0; k < 3; ++k) {
        for (int c = 0; c < NV_FLOWLOG_DROP_CAUSES; ++c) {
            now_counts[k][c] = logger->drops[k][c].load(std::memory_order_relaxed);
            const uint64_t delta = now_counts[k][c] - logger->drops_reported[k][c];
            kind[k] += delta;
            cause[c] += delta;
            fresh += delta;
        }
    }
    if (fresh == 0) return;
    const uint64_t now = flowlog_now_ns(logger);
    const uint64_t last = logger->drop_report_ns;
    if (!final && last != 0 && now >= last && now - last < kReportIntervalNs) return;
    NV_LOG_WARNING("engine",
                   "FlowLog: %llu records dropped since the last report: NEW %llu, UPDATE %llu, END %llu (ring full "
                   "%llu, no ring for the producing thread %llu); %llu dropped in all",
                   static_cast<unsigned long long>(fresh), static_cast<unsigned long long>(kind[0]),
                   static_cast<unsigned long long>(kind[1]), static_cast<unsigned long long>(kind[2]),
                   static_cast<unsigned long long>(cause[NV_FLOWLOG_DROP_RING_FULL]),
                   static_cast<unsigned long long>(cause[NV_FLOWLOG_DROP_NO_RING]),
                   static_cast<unsigned long long>(logger->records_dropped.load(std::memory_order_relaxed)));
    std::memcpy(logger->drops_reported, now_counts, sizeof now_counts);
    logger->drop_report_ns = now == 0 ? 1 : now;
}
