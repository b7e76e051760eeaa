#include "history/history_reading.h"

#include <exception>

namespace kit {

QCoro::Task<std::optional<RateHistory>> HistoryReading::rateHistory(TimeInterval, double, std::optional<Pivot>,
                                                                    std::int64_t) {
    co_return std::nullopt;
}

QCoro::Task<UsageAnswer> HistoryReading::usageAndTotal(Period period, Pivot pivot, std::vector<Filter> filters) {
    // Tasks start when called, so both questions run before the first await.
    QCoro::Task<std::vector<UsageRow>> rowsTask = usage(period, pivot, filters);
    QCoro::Task<UsageRow> totalTask = total(period, filters);
    std::exception_ptr failure;
    std::vector<UsageRow> rows;
    try {
        rows = co_await std::move(rowsTask);
    } catch (...) {
        failure = std::current_exception();
    }
    std::optional<UsageRow> total;
    try {
        total = co_await std::move(totalTask);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    co_return UsageAnswer{std::move(rows), std::move(*total), false};
}

} // namespace kit
